#!/usr/bin/python3
"""Writes the SigV4 signing table: each case signed (or presigned) by
botocore at a fixed time. Run with Debian's python3 and python3-botocore;
prints JSON on standard output."""
import datetime
import json
import sys
from unittest import mock

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

FIXED = datetime.datetime(2026, 3, 14, 15, 9, 26)
AK, SK, TOKEN = "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "FwoGZXIvYXdzEXAMPLE//token+/="

CASES = [
    dict(name="query with reserved characters", method="GET",
         url="https://ec2.eu-west-2.amazonaws.com/?Action=DescribeVpcs&Filter.1.Name=tag%3AName"
             "&Filter.1.Value.1=a%20b%2Fc%2A%7E&Version=2016-11-15",
         service="ec2", region="eu-west-2"),
    dict(name="repeated and empty query keys", method="GET",
         url="https://example.amazonaws.com/?b=2&a=&b=1&c=&A=x",
         service="service", region="us-east-1"),
    dict(name="form body", method="POST", url="https://iam.amazonaws.com/",
         headers=[["Content-Type", "application/x-www-form-urlencoded; charset=utf-8"]],
         body="Action=GetRole&RoleName=team-app&Version=2010-05-08",
         service="iam", region="us-east-1"),
    dict(name="empty body", method="POST", url="https://sts.amazonaws.com/",
         headers=[["Content-Type", "application/x-www-form-urlencoded; charset=utf-8"]],
         body="", service="sts", region="us-east-1"),
    dict(name="json body", method="POST", url="https://kms.eu-west-2.amazonaws.com/",
         headers=[["Content-Type", "application/x-amz-json-1.1"],
                  ["X-Amz-Target", "TrentService.DescribeKey"]],
         body='{"KeyId": "alias/tessary"}', service="kms", region="eu-west-2"),
    dict(name="session token", method="POST", url="https://kms.eu-west-2.amazonaws.com/",
         headers=[["Content-Type", "application/x-amz-json-1.1"],
                  ["X-Amz-Target", "TrentService.CreateKey"]],
         body='{"Description":"d"}', token=TOKEN, service="kms", region="eu-west-2"),
    dict(name="path with a space", method="GET",
         url="https://eks.eu-west-2.amazonaws.com/clusters/my%20cluster",
         service="eks", region="eu-west-2"),
    dict(name="path with dot segments and repeated slashes", method="GET",
         url="https://example.amazonaws.com/a/./b/../c//d/", service="service",
         region="us-east-1"),
    dict(name="unsigned and folded headers", method="GET", url="https://example.amazonaws.com/",
         headers=[["User-Agent", "tessary/v1"], ["X-Amzn-Trace-Id", "t"],
                  ["My-Header", "  a   b  c "], ["My-Header", "second"]],
         service="service", region="us-east-1"),
    dict(name="loopback with a port", method="POST", url="http://127.0.0.1:5000/",
         headers=[["Content-Type", "application/x-www-form-urlencoded; charset=utf-8"]],
         body="Action=ListRoots", service="organizations", region="us-east-1"),
    dict(name="presigned with a signed header", method="GET", presign=True, expires=60,
         url="https://sts.amazonaws.com/?Action=GetCallerIdentity&Version=2011-06-15",
         headers=[["x-k8s-aws-id", "my-cluster"]], service="sts", region="us-east-1"),
    dict(name="presigned with a session token", method="GET", presign=True, expires=900,
         url="https://sts.eu-west-2.amazonaws.com/?Action=GetCallerIdentity&Version=2011-06-15",
         headers=[["x-k8s-aws-id", "c1"]], token=TOKEN, service="sts", region="eu-west-2"),
]


def main():
    out = []
    with mock.patch.object(botocore.auth.datetime, "datetime", mock.Mock(wraps=datetime.datetime)) as m:
        m.utcnow.return_value = FIXED
        for case in CASES:
            creds = Credentials(AK, SK, case.get("token"))
            req = AWSRequest(method=case["method"], url=case["url"], data=case.get("body", ""))
            for name, value in case.get("headers", []):
                req.headers[name] = value
            if case.get("presign"):
                botocore.auth.SigV4QueryAuth(creds, case["service"], case["region"],
                                             expires=case["expires"]).add_auth(req)
                result = {"url": req.url}
            else:
                botocore.auth.SigV4Auth(creds, case["service"], case["region"]).add_auth(req)
                result = {k: req.headers[k] for k in ("Authorization", "X-Amz-Date",
                                                      "X-Amz-Security-Token") if k in req.headers}
            row = dict(case)
            row.setdefault("headers", [])
            row.setdefault("body", "")
            row.setdefault("token", "")
            row.setdefault("presign", False)
            row.setdefault("expires", 0)
            row["access_key"], row["secret_key"] = AK, SK
            row["time"] = FIXED.strftime("%Y-%m-%dT%H:%M:%SZ")
            row["expect"] = result
            out.append(row)
    json.dump(out, sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
