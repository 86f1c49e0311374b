#!/usr/bin/env python3
"""Prints, as JSON, what gcloud's generated clients say of the Google API
methods and messages the GCP layer uses: HTTP method, path template, query
parameters and body field of each method, and the field names (with enum
values) of each message. The output is committed as methods.json.

Usage: gen_methods.py [SDK_ROOT]  (default /usr/lib/google-cloud-sdk)
"""
import importlib
import json
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else "/usr/lib/google-cloud-sdk"
sys.path.insert(0, ROOT + "/lib")
sys.path.insert(0, ROOT + "/lib/third_party")

from apitools.base.protorpclite import messages as _messages  # noqa: E402

APIS = {
    "cloudresourcemanager": "v1",
    "iam": "v1",
    "iamcredentials": "v1",
    "compute": "v1",
    "container": "v1beta1",
}

METHODS = [
    "cloudresourcemanager.projects.getIamPolicy",
    "cloudresourcemanager.projects.setIamPolicy",
    "cloudresourcemanager.projects.testIamPermissions",
    "cloudresourcemanager.projects.list",
    "cloudresourcemanager.organizations.getIamPolicy",
    "cloudresourcemanager.organizations.setIamPolicy",
    "iam.projects.serviceAccounts.list",
    "iam.projects.serviceAccounts.create",
    "iam.projects.serviceAccounts.delete",
    "iam.projects.serviceAccounts.patch",
    "iam.projects.serviceAccounts.getIamPolicy",
    "iam.projects.serviceAccounts.setIamPolicy",
    "iam.projects.serviceAccounts.keys.list",
    "iam.projects.serviceAccounts.keys.create",
    "iam.projects.serviceAccounts.keys.delete",
    "iamcredentials.projects.serviceAccounts.generateAccessToken",
    "compute.networks.get",
    "compute.networks.insert",
    "compute.networks.delete",
    "compute.networks.list",
    "compute.networks.addPeering",
    "compute.networks.removePeering",
    "compute.subnetworks.insert",
    "compute.subnetworks.delete",
    "compute.subnetworks.aggregatedList",
    "compute.firewalls.list",
    "compute.firewalls.insert",
    "compute.firewalls.update",
    "compute.firewalls.delete",
    "compute.forwardingRules.aggregatedList",
    "compute.forwardingRules.delete",
    "compute.addresses.insert",
    "compute.addresses.get",
    "compute.addresses.delete",
    "compute.addresses.aggregatedList",
    "compute.routers.insert",
    "compute.routers.get",
    "compute.routers.delete",
    "compute.routers.aggregatedList",
    "compute.regionOperations.list",
    "compute.globalOperations.list",
    "container.projects.zones.getServerconfig",
    "container.projects.locations.operations.get",
    "container.projects.locations.operations.list",
    "container.projects.locations.list",
    "container.projects.locations.clusters.get",
    "container.projects.locations.clusters.create",
    "container.projects.locations.clusters.update",
    "container.projects.locations.clusters.setResourceLabels",
    "container.projects.locations.clusters.delete",
    "container.projects.locations.clusters.nodePools.create",
    "container.projects.locations.clusters.nodePools.update",
    "container.projects.locations.clusters.nodePools.delete",
    "compute.firewalls.get",
]

MESSAGES = {
    "cloudresourcemanager": ["Policy", "Binding", "Expr", "GetIamPolicyRequest",
                             "GetPolicyOptions", "SetIamPolicyRequest",
                             "TestIamPermissionsRequest", "TestIamPermissionsResponse",
                             "ListProjectsResponse", "Project"],
    "iam": ["Policy", "Binding", "ServiceAccount", "CreateServiceAccountRequest",
            "CreateServiceAccountKeyRequest", "ServiceAccountKey",
            "ListServiceAccountsResponse", "ListServiceAccountKeysResponse",
            "SetIamPolicyRequest", "PatchServiceAccountRequest"],
    "iamcredentials": ["GenerateAccessTokenRequest", "GenerateAccessTokenResponse"],
    "compute": ["Firewall", "FirewallLogConfig", "Firewall.AllowedValueListEntry", "FirewallList", "Network", "NetworkList",
                "ForwardingRule", "ForwardingRuleAggregatedList", "ForwardingRulesScopedList",
                "Subnetwork", "SubnetworkAggregatedList", "SubnetworksScopedList",
                "AddressAggregatedList", "AddressesScopedList", "RouterAggregatedList",
                "RoutersScopedList", "Operation", "OperationList", "Router", "RouterNat",
                "RouterNatLogConfig", "SubnetworkSecondaryRange", "NetworkPeering",
                "NetworkRoutingConfig", "Address", "NetworksAddPeeringRequest",
                "NetworksRemovePeeringRequest"],
    "container": ["Operation", "ServerConfig", "Status", "Cluster", "ClusterUpdate", "NodePool",
                  "ListOperationsResponse", "ListLocationsResponse", "Location"],
}


def module(api, kind):
    version = APIS[api]
    return importlib.import_module(
        "googlecloudsdk.generated_clients.apis.%s.%s.%s_%s_%s" % (api, version, api, version, kind))


def methods():
    out = {}
    for api in APIS:
        client = module(api, "client")
        cls = [v for k, v in vars(client).items() if k.endswith(APIS[api].upper()) or
               k.lower() == (api + APIS[api]).lower()][0]
        base = cls.BASE_URL
        for name, svc in vars(cls).items():
            if not (isinstance(svc, type) and name.endswith("Service")):
                continue
            for attr in dir(svc):
                fn = getattr(svc, attr)
                cfg = getattr(fn, "method_config", None)
                if cfg is None:
                    continue
                info = cfg()
                if info.method_id in METHODS:
                    body = None
                    if info.request_field:
                        req = getattr(module(api, "messages"), info.request_type_name)
                        if info.request_field == "<request>":
                            # The whole request message is the body.
                            body = sorted(f.name for f in req.all_fields())
                        else:
                            field = req.field_by_name(info.request_field)
                            body = sorted(f.name for f in field.type.all_fields())
                    out[info.method_id] = {
                        "body_fields": body,
                        "base_url": base,
                        "http_method": info.http_method,
                        "relative_path": info.relative_path,
                        "query_params": sorted(info.query_params),
                        "request_field": info.request_field,
                    }
                    # "{+name}" matches any depth; the flat path tells a
                    # cluster's update from a node pool's.
                    if getattr(info, "flat_path", None):
                        out[info.method_id]["flat_path"] = info.flat_path
    missing = sorted(set(METHODS) - set(out))
    if missing:
        raise SystemExit("methods not found: %s" % missing)
    return out


def fields(cls):
    out = {}
    for f in cls.all_fields():
        entry = {"repeated": bool(f.repeated)}
        if isinstance(f, _messages.EnumField):
            entry["enum"] = sorted(e.name for e in f.type)
        out[f.name] = entry
    return out


def messages():
    out = {}
    for api, names in MESSAGES.items():
        mod = module(api, "messages")
        for n in names:
            cls = mod
            for part in n.split("."):
                cls = getattr(cls, part)
            out["%s.%s" % (api, n)] = fields(cls)
    return out


json.dump({"methods": methods(), "messages": messages()}, sys.stdout, indent=1, sort_keys=True)
sys.stdout.write("\n")
