#!/usr/bin/python3
# The write requests the Azure network provider sends for the network
# "management" (namespace ws-team, label corvane.io/networkid n1, node
# blocks 10.0.0.0/16 and 10.1.0.0/16, uksouth) and a peering "ws1-to-hub"
# to a network in another subscription, as the Azure SDK's request builders
# make them, each body passed through the SDK's model (which drops what the
# API does not know). Printed as a JSON table: name, method, path, query,
# body.
import json
import sys
from urllib.parse import urlsplit, parse_qsl, unquote

from azure.mgmt.resource.resources.v2020_06_01.operations import _operations as res
from azure.mgmt.resource.resources.v2020_06_01 import models as res_models
# Debian ships the 2020-06-01 network models without their operations: the
# newest builders are asked for that version (the paths are the same).
from azure.mgmt.network.operations import _operations as net
from azure.mgmt.network.v2020_06_01 import models as net_models

S = "sub-a"
G = "tq-management-uksouth"
NET = "2020-06-01"
VNET_ID = "/subscriptions/sub-a/resourceGroups/tq-management-uksouth/providers/Microsoft.Network/virtualNetworks/management"
HUB_ID = "/subscriptions/sub-b/resourceGroups/tq-hub-uksouth/providers/Microsoft.Network/virtualNetworks/hub"


def model(cls, body):
    return cls.deserialize(body).serialize()


GROUP = model(res_models.ResourceGroup, {
    "location": "uksouth",
    "tags": {"tessary-network": "n1", "tessary-managed": "true",
             "tessary-owner": "ClusterNetwork/ws-team/management"}})
VNET = model(net_models.VirtualNetwork, {
    "location": "uksouth",
    "tags": {"tessary-network": "n1", "tessary-managed": "true",
             "tessary-owner": "ClusterNetwork/ws-team/management"},
    "properties": {"addressSpace": {"addressPrefixes": ["10.0.0.0/16", "10.1.0.0/16"]}}})
SUBNET = model(net_models.Subnet, {"properties": {"addressPrefix": "10.0.0.0/17"}})


def peering(remote, use_remote_gateways):
    return model(net_models.VirtualNetworkPeering, {"properties": {
        "allowVirtualNetworkAccess": True, "allowForwardedTraffic": True,
        "allowGatewayTransit": False, "useRemoteGateways": use_remote_gateways,
        "remoteVirtualNetwork": {"id": remote}}})


cases = [
    ("resource group", res.build_resource_groups_create_or_update_request(
        resource_group_name=G, subscription_id=S, json=GROUP)),
    ("virtual network", net.build_virtual_networks_create_or_update_request(
        resource_group_name=G, virtual_network_name="management", subscription_id=S,
        api_version=NET, json=VNET)),
    ("subnet", net.build_subnets_create_or_update_request(
        resource_group_name=G, virtual_network_name="management", subnet_name="aks-nodes",
        subscription_id=S, api_version=NET, json=SUBNET)),
    ("source peering", net.build_virtual_network_peerings_create_or_update_request(
        resource_group_name=G, virtual_network_name="management",
        virtual_network_peering_name="ws1-to-hub", subscription_id=S, api_version=NET,
        json=peering(HUB_ID, False))),
    ("destination peering", net.build_virtual_network_peerings_create_or_update_request(
        resource_group_name="tq-hub-uksouth", virtual_network_name="hub",
        virtual_network_peering_name="ws1-to-hub", subscription_id="sub-b", api_version=NET,
        json=peering(VNET_ID, False))),
]

out = []
for name, r in cases:
    u = urlsplit("https://h" + r.url if r.url.startswith("/") else r.url)
    out.append({"name": name, "method": r.method, "path": unquote(u.path),
                "query": dict(parse_qsl(u.query, keep_blank_values=True)),
                "body": json.loads(r.content) if r.content else None})
json.dump(out, sys.stdout, indent=1, sort_keys=True)
sys.stdout.write("\n")
