#!/usr/bin/python3
# The managed-cluster and agent-pool records of the Azure SDK's models
# (containerservice 2021-10-01) for the fixed cluster of
# definitions_oracle_test.cpp, serialized as the SDK sends them. The SDK
# drops nodeImageVersion (read-only in this API version); the test leaves it
# out of the comparison.
import json
import sys

from azure.mgmt.containerservice.v2021_10_01 import models as m

SPOT = "kubernetes.azure.com/scalesetpriority"
TAGS = {"tessary-cluster": "c-1"}


def pool_fields():
    return dict(count=2, vm_size="Standard_D4s_v3", os_disk_size_gb=60, max_pods=30,
                os_type="Linux", mode="System", node_image_version="img-1",
                orchestrator_version="1.24.9", vnet_subnet_id="/subnets/aks-nodes",
                availability_zones=["1", "2"], enable_auto_scaling=True, min_count=1, max_count=5,
                scale_set_priority="Spot", scale_set_eviction_policy=None, spot_max_price=0.25,
                tags=TAGS,
                node_labels={"role": "batch", SPOT: "spot"},
                node_taints=["dedicated=gpu:NoSchedule", SPOT + "=spot:NoSchedule"])


cluster = m.ManagedCluster(
    location="uksouth", tags=TAGS,
    sku=m.ManagedClusterSKU(name="Basic", tier="Paid"),
    identity=m.ManagedClusterIdentity(type="SystemAssigned"),
    kubernetes_version="1.24.9", dns_prefix="tessary", enable_rbac=True,
    enable_pod_security_policy=False, node_resource_group="tq-dev-infra-uksouth",
    api_server_access_profile=m.ManagedClusterAPIServerAccessProfile(enable_private_cluster=True),
    network_profile=m.ContainerServiceNetworkProfile(
        network_plugin="azure", network_policy="calico", load_balancer_sku="standard",
        service_cidr="10.96.0.0/16", dns_service_ip="10.96.0.10", docker_bridge_cidr=None,
        pod_cidr=None, outbound_type=None,
        nat_gateway_profile=m.ManagedClusterNATGatewayProfile(
            managed_outbound_ip_profile=m.ManagedClusterManagedOutboundIPProfile(count=2),
            idle_timeout_in_minutes=4)),
    linux_profile=m.ContainerServiceLinuxProfile(
        admin_username="azureuser",
        ssh=m.ContainerServiceSshConfiguration(
            public_keys=[m.ContainerServiceSshPublicKey(key_data="ssh-rsa A")])),
    windows_profile=m.ManagedClusterWindowsProfile(admin_username="admin", admin_password="pw"),
    agent_pool_profiles=[m.ManagedClusterAgentPoolProfile(name="gpupool", **pool_fields())])

pool = m.AgentPool(**pool_fields())

json.dump({"managedCluster": cluster.serialize(), "agentPool": pool.serialize()}, sys.stdout,
          indent=1, sort_keys=True)
sys.stdout.write("\n")
