#!/usr/bin/env python3
"""Fixed answers on 127.0.0.1, so the figures measure the clients.

Serves the platform list's bytes at the workspace's clusters path and, for
kubectl, the discovery documents and a ConfigMap list. Prints "listening on
URL" and runs until killed.

  standin.py PLATFORM_LIST_JSON CONFIGMAP_LIST_JSON
"""
import http.server
import json
import sys

ROUTES = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = ROUTES.get(self.path.split("?", 1)[0])
        status = 200
        if body is None:
            status = 404
            body = json.dumps({"kind": "Status", "apiVersion": "v1", "status": "Failure",
                               "reason": "NotFound", "code": 404}).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    with open(sys.argv[1], "rb") as f:
        ROUTES["/api/v1alpha1/workspaces/dev/clusters"] = f.read()
    with open(sys.argv[2], "rb") as f:
        ROUTES["/api/v1/namespaces/default/configmaps"] = f.read()
    ROUTES["/api"] = json.dumps({
        "kind": "APIVersions", "versions": ["v1"],
        "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0", "serverAddress": "127.0.0.1"}],
    }).encode()
    ROUTES["/apis"] = json.dumps({"kind": "APIGroupList", "apiVersion": "v1", "groups": []}).encode()
    ROUTES["/api/v1"] = json.dumps({
        "kind": "APIResourceList", "groupVersion": "v1",
        "resources": [{"name": "configmaps", "singularName": "configmap", "namespaced": True,
                       "kind": "ConfigMap", "verbs": ["get", "list"], "shortNames": ["cm"]}],
    }).encode()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
