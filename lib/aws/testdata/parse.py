#!/usr/bin/python3
"""Parses answers as botocore does. Reads a JSON list of {"service",
"operation", "body"} and prints the parsed structures (dates as text)."""
import json
import sys

import botocore.parsers
import botocore.session

session = botocore.session.get_session()
out = []
for row in json.load(sys.stdin):
    model = session.get_service_model(row["service"])
    op = model.operation_model(row["operation"])
    parser = botocore.parsers.create_parser(model.metadata["protocol"])
    parsed = parser.parse({"body": row["body"].encode(), "headers": {}, "status_code": 200},
                          op.output_shape)
    parsed.pop("ResponseMetadata", None)
    out.append(parsed)
json.dump(out, sys.stdout, default=str)
