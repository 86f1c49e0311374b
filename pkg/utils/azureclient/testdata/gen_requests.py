#!/usr/bin/python3
# Requests of the Azure SDK's build_*_request functions for the calls the
# wrappers make, printed as a JSON table: name, method, path (double slashes
# of a scope collapsed), decoded query and JSON body.
import json
import sys
from urllib.parse import urlsplit, parse_qsl, unquote

from azure.mgmt.authorization.v2018_09_01_preview.operations import _role_assignments_operations as ra
from azure.mgmt.authorization.v2018_09_01_preview import models as ra_models
from azure.mgmt.authorization.v2018_01_01_preview.operations import _role_definitions_operations as rd
from azure.mgmt.authorization.v2018_01_01_preview import models as rd_models
from azure.mgmt.msi.v2018_11_30.operations import _user_assigned_identities_operations as msi
from azure.mgmt.msi.v2018_11_30 import models as msi_models
from azure.mgmt.containerservice.v2021_10_01.operations import _managed_clusters_operations as mc
from azure.mgmt.containerservice.v2021_10_01.operations import _agent_pools_operations as ap
from azure.mgmt.resource.resources.v2020_06_01.operations import _operations as res
from azure.mgmt.resource.features.v2015_12_01.operations import _operations as feat
from azure.mgmt.resource.subscriptions.v2019_11_01.operations import _operations as subs
from azure.mgmt.compute.v2019_04_01.operations import _resource_skus_operations as skus
# Debian ships the 2020-06-01 network models without their operations: the
# newest builders are asked for that version (the paths are the same).
from azure.mgmt.network.operations import _operations as net
from azure.mgmt.network.v2020_06_01 import models as net_models

S = "sub-1"
G = "rg-1"
SCOPE = "/subscriptions/sub-1/resourceGroups/rg-1"
ROLE_DEF = "/subscriptions/sub-1/providers/Microsoft.Authorization/roleDefinitions/def-1"
DEF_BODY = rd_models.RoleDefinition(role_name="tq-role", description="d [tessary-owner=CloudAccessConfig/ws-a/dev]", role_type="CustomRole",
                                    permissions=[rd_models.Permission(actions=["a/read"], not_actions=[])],
                                    assignable_scopes=["/subscriptions/sub-1"]).serialize()
RA_BODY = ra_models.RoleAssignmentCreateParameters(role_definition_id=ROLE_DEF, principal_id="p-1").serialize()

NET = "2020-06-01"
IP_BODY = net_models.PublicIPAddress(location="westeurope", sku=net_models.PublicIPAddressSku(name="Standard"), public_ip_allocation_method="Static").serialize()
SUBNET_BODY = net_models.Subnet(address_prefix="10.0.0.0/22").serialize()
VNET_BODY = net_models.VirtualNetwork(location="westeurope", address_space=net_models.AddressSpace(address_prefixes=["10.0.0.0/16"])).serialize()
PEER_BODY = net_models.VirtualNetworkPeering(allow_virtual_network_access=True, remote_virtual_network=net_models.SubResource(id="/subscriptions/sub-1/resourceGroups/rg-2/providers/Microsoft.Network/virtualNetworks/net-2")).serialize()

cases = [
    ("role assignments list for scope", ra.build_list_for_scope_request(scope=SCOPE, filter="principalId eq 'p-1'")),
    ("role assignments list", ra.build_list_request(subscription_id=S)),
    ("role assignments list for resource group", ra.build_list_for_resource_group_request(resource_group_name=G, subscription_id=S, filter="principalId eq 'p-1'")),
    ("role assignments list for resource", ra.build_list_for_resource_request(resource_group_name=G, resource_provider_namespace="Microsoft.Network", parent_resource_path="", resource_type="virtualNetworks", resource_name="net-1", subscription_id=S, filter="atScope()")),
    ("role assignments create", ra.build_create_request(scope=SCOPE, role_assignment_name="ra-1", json=RA_BODY)),
    ("role assignments delete", ra.build_delete_request(scope=SCOPE, role_assignment_name="ra-1")),
    ("role assignments delete by id", ra.build_delete_by_id_request(role_id=SCOPE + "/providers/Microsoft.Authorization/roleAssignments/ra-1")),
    ("role definitions list", rd.build_list_request(scope="/subscriptions/sub-1", filter="roleName eq 'O''Brien'")),
    ("role definitions create or update", rd.build_create_or_update_request(scope="/subscriptions/sub-1", role_definition_id="def-1", json={"properties": DEF_BODY["properties"]} if "properties" in DEF_BODY else DEF_BODY)),
    ("role definitions delete", rd.build_delete_request(scope="/subscriptions/sub-1", role_definition_id="def-1")),
    ("identities create or update", msi.build_create_or_update_request(resource_group_name=G, resource_name="id-1", subscription_id=S, json=msi_models.Identity(location="westeurope", tags={"tessary-managed": "true", "tessary-owner": "CloudAccessConfig/ws-a/dev"}).serialize())),
    ("identities get", msi.build_get_request(resource_group_name=G, resource_name="id-1", subscription_id=S)),
    ("identities delete", msi.build_delete_request(resource_group_name=G, resource_name="id-1", subscription_id=S)),
    ("managed clusters get", mc.build_get_request(resource_group_name=G, resource_name="aks-1", subscription_id=S)),
    ("managed clusters list", mc.build_list_request(subscription_id=S)),
    ("managed clusters create or update", mc.build_create_or_update_request(resource_group_name=G, resource_name="aks-1", subscription_id=S, json={"location": "westeurope"})),
    ("managed clusters delete", mc.build_delete_request(resource_group_name=G, resource_name="aks-1", subscription_id=S)),
    ("managed clusters admin credentials", mc.build_list_cluster_admin_credentials_request(resource_group_name=G, resource_name="aks-1", subscription_id=S, server_fqdn="aks-1.hcp.westeurope.azmk8s.io")),
    ("agent pools get", ap.build_get_request(resource_group_name=G, resource_name="aks-1", agent_pool_name="pool1", subscription_id=S)),
    ("agent pools create or update", ap.build_create_or_update_request(resource_group_name=G, resource_name="aks-1", agent_pool_name="pool1", subscription_id=S, json={"properties": {"count": 3}})),
    ("agent pools delete", ap.build_delete_request(resource_group_name=G, resource_name="aks-1", agent_pool_name="pool1", subscription_id=S)),
    ("resource groups create or update", res.build_resource_groups_create_or_update_request(resource_group_name=G, subscription_id=S, json={"location": "westeurope"})),
    ("resource groups get", res.build_resource_groups_get_request(resource_group_name=G, subscription_id=S)),
    ("resource groups delete", res.build_resource_groups_delete_request(resource_group_name=G, subscription_id=S, force_deletion_types="Microsoft.Compute/virtualMachines,Microsoft.Compute/virtualMachineScaleSets")),
    ("resource groups delete without force", res.build_resource_groups_delete_request(resource_group_name=G, subscription_id=S)),
    ("resource group resources list", res.build_resources_list_by_resource_group_request(resource_group_name=G, subscription_id=S)),
    ("providers get", res.build_providers_get_request(resource_provider_namespace="Microsoft.ContainerService", subscription_id=S, expand="resourceTypes/aliases")),
    ("providers register", res.build_providers_register_request(resource_provider_namespace="Microsoft.ContainerService", subscription_id=S)),
    ("features get", feat.build_features_get_request(resource_provider_namespace="Microsoft.ContainerService", feature_name="PodIdentityPreview", subscription_id=S)),
    ("features register", feat.build_features_register_request(resource_provider_namespace="Microsoft.ContainerService", feature_name="PodIdentityPreview", subscription_id=S)),
    ("features unregister", feat.build_features_unregister_request(resource_provider_namespace="Microsoft.ContainerService", feature_name="PodIdentityPreview", subscription_id=S)),
    ("subscriptions list", subs.build_subscriptions_list_request()),
    ("subscription locations list", subs.build_subscriptions_list_locations_request(subscription_id=S)),
    ("resource skus list", skus.build_list_request(subscription_id=S, filter="location eq 'westeurope'")),
    ("public ip create or update", net.build_public_ip_addresses_create_or_update_request(resource_group_name=G, public_ip_address_name="ip-1", subscription_id=S, api_version=NET, json=IP_BODY)),
    ("public ip delete", net.build_public_ip_addresses_delete_request(resource_group_name=G, public_ip_address_name="ip-1", subscription_id=S, api_version=NET)),
    ("public ip get", net.build_public_ip_addresses_get_request(resource_group_name=G, public_ip_address_name="ip-1", subscription_id=S, api_version=NET, expand="dnsSettings")),
    ("subnets create or update", net.build_subnets_create_or_update_request(resource_group_name=G, virtual_network_name="net-1", subnet_name="aks-nodes", subscription_id=S, api_version=NET, json=SUBNET_BODY)),
    ("subnets delete", net.build_subnets_delete_request(resource_group_name=G, virtual_network_name="net-1", subnet_name="aks-nodes", subscription_id=S, api_version=NET)),
    ("subnets get", net.build_subnets_get_request(resource_group_name=G, virtual_network_name="net-1", subnet_name="aks-nodes", subscription_id=S, api_version=NET)),
    ("virtual networks create or update", net.build_virtual_networks_create_or_update_request(resource_group_name=G, virtual_network_name="net-1", subscription_id=S, api_version=NET, json=VNET_BODY)),
    ("virtual networks delete", net.build_virtual_networks_delete_request(resource_group_name=G, virtual_network_name="net-1", subscription_id=S, api_version=NET)),
    ("virtual networks get", net.build_virtual_networks_get_request(resource_group_name=G, virtual_network_name="net-1", subscription_id=S, api_version=NET)),
    ("peerings create or update", net.build_virtual_network_peerings_create_or_update_request(resource_group_name=G, virtual_network_name="net-1", virtual_network_peering_name="peer-1", subscription_id=S, api_version=NET, json=PEER_BODY)),
    ("peerings delete", net.build_virtual_network_peerings_delete_request(resource_group_name=G, virtual_network_name="net-1", virtual_network_peering_name="peer-1", subscription_id=S, api_version=NET)),
    ("peerings get", net.build_virtual_network_peerings_get_request(resource_group_name=G, virtual_network_name="net-1", virtual_network_peering_name="peer-1", subscription_id=S, api_version=NET)),
    ("peerings list", net.build_virtual_network_peerings_list_request(resource_group_name=G, virtual_network_name="net-1", subscription_id=S, api_version=NET)),
]

out = []
for name, r in cases:
    u = urlsplit("https://h" + r.url if r.url.startswith("/") else r.url)
    path = unquote(u.path)
    while "//" in path:
        path = path.replace("//", "/")
    body = None
    if r.content:
        body = json.loads(r.content)
    out.append({"name": name, "method": r.method, "path": path,
                "query": dict(parse_qsl(u.query, keep_blank_values=True)), "body": body})
json.dump(out, sys.stdout, indent=1, sort_keys=True)
sys.stdout.write("\n")
