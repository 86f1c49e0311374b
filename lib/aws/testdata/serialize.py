#!/usr/bin/python3
"""Serialises requests as botocore does. Reads a JSON list of
{"service", "operation", "params"} on standard input and prints a list of
{"body", "target", "content_type", "method", "path"} (the path decoded)."""
import json
import sys
import urllib.parse

import botocore.serialize
import botocore.session

session = botocore.session.get_session()
out = []
for row in json.load(sys.stdin):
    model = session.get_service_model(row["service"])
    op = model.operation_model(row["operation"])
    ser = botocore.serialize.create_serializer(model.metadata["protocol"], include_validation=False)
    req = ser.serialize_to_request(row["params"], op)
    body = req["body"]
    if isinstance(body, dict):  # query protocols give the form as a mapping
        from botocore.utils import percent_encode_sequence
        body = percent_encode_sequence(body)
    if isinstance(body, bytes):
        body = body.decode()
    out.append({"body": body, "target": req["headers"].get("X-Amz-Target", ""),
                "content_type": req["headers"].get("Content-Type", ""),
                "method": req["method"], "path": urllib.parse.unquote(req["url_path"])})
json.dump(out, sys.stdout)
