#!/usr/bin/python3
"""Resolves credentials and region the way botocore does for one scenario.
Reads {"env": {...}} on standard input (the whole environment to use) and
prints {"access_key", "secret_key", "token", "region"}."""
import json
import os
import sys

scenario = json.load(sys.stdin)
os.environ.clear()
os.environ.update(scenario["env"])

import botocore.session  # noqa: E402

s = botocore.session.Session()

# Debian's botocore (1.29) predates AWS_ENDPOINT_URL_<SERVICE>; the SSO portal
# fake is given to its SSO client the way newer botocore reads those names.
portal = os.environ.get("AWS_ENDPOINT_URL_SSO") or os.environ.get("AWS_ENDPOINT_URL")
if portal:
    create_client = s.create_client

    def create_with_portal(service_name, *args, **kwargs):
        if service_name == "sso" and not kwargs.get("endpoint_url"):
            kwargs["endpoint_url"] = portal
        return create_client(service_name, *args, **kwargs)

    s.create_client = create_with_portal
c = s.get_credentials()
out = {"region": s.get_config_variable("region") or ""}
if c is None:
    out.update(access_key="", secret_key="", token="")
else:
    f = c.get_frozen_credentials()
    out.update(access_key=f.access_key or "", secret_key=f.secret_key or "", token=f.token or "")
json.dump(out, sys.stdout, sort_keys=True)
