#!/usr/bin/python3
"""Presigns STS GetCallerIdentity with the cluster header as botocore does,
at a frozen time. Arguments: access key, secret key, session token (may be
empty), region, cluster id, "YYYY-MM-DDTHH:MM:SS". Prints the URL."""
import datetime
import os
import sys

# The pure-Python signer, whatever else is installed: the CRT one signs
# through native code that cannot be frozen in time.
os.environ["BOTO_DISABLE_CRT"] = "true"

import botocore.auth
import botocore.session

ak, sk, tok, region, cluster, when = sys.argv[1:7]
frozen = datetime.datetime.strptime(when, "%Y-%m-%dT%H:%M:%S")


class FrozenDateTime(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return frozen

    @classmethod
    def now(cls, tz=None):
        return frozen.replace(tzinfo=tz) if tz else frozen


botocore.auth.datetime.datetime = FrozenDateTime
session = botocore.session.get_session()
session.set_credentials(ak, sk, tok or None)
client = session.create_client("sts", region_name=region,
                               endpoint_url="https://sts.%s.amazonaws.com" % region)
client.meta.events.register(
    "before-sign.sts.GetCallerIdentity",
    lambda request, **kw: request.headers.__setitem__("x-k8s-aws-id", cluster))
print(client.generate_presigned_url("get_caller_identity", Params={}, ExpiresIn=0,
                                    HttpMethod="GET"))
