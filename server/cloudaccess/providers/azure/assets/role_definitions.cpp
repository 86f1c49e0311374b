// The Azure provider's role definitions, by file name.
#include "server/cloudaccess/providers/azure/assets/role_definitions.h"

#include <array>
#include <utility>

namespace tq::server::cloudaccess::providers::azure::assets {
namespace {

// Pairs each file name with its JSON text. The key is the file name and not the roleName inside:
// AccountFactory.json and AccountFactoryMSI.json both carry the roleName "AccountFactory". The
// size must be kept in step with the entries. One entry too many doesn't compile, but one too few
// leaves a pair of empty views at the end, and an empty name would then be found. The raw strings
// let the JSON keep its quotes unescaped and end only at the closing delimiter with "json". In
// every document assignableScopes is an empty list, so the text itself names no scope.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kFiles{{
    {"AccountFactory.json", R"json({
  "roleName": "AccountFactory",
  "description": "Tessary managed access to create subscriptions",
  "assignableScopes": [],
  "permissions": [
    {
      "actions": [
        "Microsoft.Resources/subscriptions/providers/read"
      ],
      "notActions": [],
      "dataActions": [],
      "notDataActions": []
    }
  ]
}
)json"},
    {"AccountFactoryMSI.json", R"json({
  "roleName": "AccountFactory",
  "description": "Tessary managed access to create subscriptions",
  "assignableScopes": [],
  "permissions": [
    {
      "actions": [
        "Microsoft.Resources/subscriptions/providers/read",
        "Microsoft.ContainerService/managedClusters/read",
        "Microsoft.ContainerService/managedClusters/listClusterAdminCredential/action",
        "Microsoft.ManagedIdentity/userAssignedIdentities/read",
        "Microsoft.ManagedIdentity/userAssignedIdentities/write",
        "Microsoft.ManagedIdentity/userAssignedIdentities/delete"
      ],
      "notActions": [],
      "dataActions": [],
      "notDataActions": []
    }
  ]
}
)json"},
    {"AccountManager.json", R"json({
  "roleName": "AccountManager",
  "description": "Tessary managed access to manage subscription IAM and service enablement",
  "assignableScopes": [],
  "permissions": [
    {
      "actions": [
        "*/read",
        "Microsoft.Authorization/*",
        "Microsoft.Support/*",
        "*/register/action",
        "*/unregister/action"
      ],
      "notActions": [],
      "dataActions": [],
      "notDataActions": []
    }
  ]
}
)json"},
    {"CloudInfo.json", R"json({
  "roleName": "CloudInfo",
  "description": "Tessary managed access to obtain cloud metadata like prices",
  "assignableScopes": [],
  "permissions": [
    {
      "actions": [
        "Microsoft.Commerce/RateCard/read",
        "Microsoft.Compute/virtualMachines/vmSizes/read",
        "Microsoft.ContainerService/containerServices/read",
        "Microsoft.Resources/providers/read",
        "Microsoft.Resources/subscriptions/locations/read",
        "Microsoft.Resources/subscriptions/providers/read"
      ],
      "notActions": [],
      "dataActions": [],
      "notDataActions": []
    }
  ]
}
)json"},
    {"ClusterManager.json", R"json({
  "roleName": "ClusterManager",
  "description": "Tessary managed access to build AKS clusters",
  "assignableScopes": [],
  "permissions": [
    {
      "actions": [
        "Microsoft.Resources/subscriptions/providers/read",
        "Microsoft.Resources/subscriptions/resourceGroups/read",
        "Microsoft.Resources/subscriptions/resourceGroups/write",
        "Microsoft.Resources/subscriptions/resourceGroups/delete",
        "Microsoft.ContainerService/managedClusters/agentPools/read",
        "Microsoft.ContainerService/managedClusters/agentPools/write",
        "Microsoft.ContainerService/managedClusters/agentPools/delete",
        "Microsoft.ContainerService/managedClusters/read",
        "Microsoft.ContainerService/managedClusters/write",
        "Microsoft.ContainerService/managedClusters/delete",
        "Microsoft.ContainerService/managedClusters/listClusterAdminCredential/action",
        "Microsoft.ManagedIdentity/userAssignedIdentities/read",
        "Microsoft.ManagedIdentity/userAssignedIdentities/write",
        "Microsoft.ManagedIdentity/userAssignedIdentities/delete",
        "Microsoft.Authorization/roleAssignments/read",
        "Microsoft.Authorization/roleAssignments/write",
        "Microsoft.Authorization/roleAssignments/delete",
        "Microsoft.ContainerService/register/action",
        "Microsoft.Compute/register/action",
        "Microsoft.Compute/unregister/action",
        "Microsoft.Resources/providers/read",
        "Microsoft.Storage/register/action",
        "Microsoft.Features/register/action",
        "Microsoft.Features/providers/features/register/action",
        "Microsoft.Network/virtualNetworks/subnets/join/action"
      ],
      "notActions": [],
      "dataActions": [],
      "notDataActions": []
    }
  ]
}
)json"},
    {"CostsManager.json", R"json({
  "roleName": "CostsManager",
  "description": "Tessary managed access to get billing information",
  "assignableScopes": [],
  "permissions": [
    {
      "actions": [
        "Microsoft.Resources/subscriptions/providers/read",
        "Microsoft.Consumption/usageDetails/read"
      ],
      "notActions": [],
      "dataActions": [],
      "notDataActions": []
    }
  ]
}
)json"},
    {"DNSZoneManager.json", R"json({
  "roleName": "DNSZoneManager",
  "description": "Tessary managed access to create DNS Zones in Azure",
  "assignableScopes": [],
  "permissions": [
    {
      "actions": [
        "Microsoft.Resources/subscriptions/providers/read",
        "Microsoft.Resources/subscriptions/resourceGroups/read",
        "Microsoft.Resources/subscriptions/resourceGroups/write",
        "Microsoft.Resources/subscriptions/resourceGroups/delete",
        "Microsoft.Network/dnszones/read",
        "Microsoft.Network/dnszones/write",
        "Microsoft.Network/dnszones/delete",
        "Microsoft.Network/dnszones/recordsets/read",
        "Microsoft.Network/dnszones/NS/read",
        "Microsoft.Network/dnszones/NS/write",
        "Microsoft.Network/dnszones/NS/delete",
        "Microsoft.Network/dnszones/TXT/read",
        "Microsoft.Network/dnszones/TXT/write",
        "Microsoft.Network/dnszones/TXT/delete"
      ],
      "notActions": [],
      "dataActions": [],
      "notDataActions": []
    }
  ]
}
)json"},
    {"NetworkManager.json", R"json({
  "roleName": "NetworkManager",
  "description": "Tessary managed access to create networks",
  "assignableScopes": [],
  "permissions": [
    {
      "actions": [
        "Microsoft.Authorization/*/read",
        "Microsoft.Insights/alertRules/*",
        "Microsoft.Network/*",
        "Microsoft.ResourceHealth/availabilityStatuses/read",
        "Microsoft.Resources/deployments/*",
        "Microsoft.Resources/subscriptions/resourceGroups/read",
        "Microsoft.Resources/subscriptions/resourceGroups/write",
        "Microsoft.Resources/subscriptions/resourceGroups/delete",
        "Microsoft.Support/*",
        "Microsoft.Resources/subscriptions/providers/read"
      ],
      "notActions": [],
      "dataActions": [],
      "notDataActions": []
    }
  ]
}
)json"},
    {"None.json", R"json({
  "roleName": "None",
  "description": "Tessary managed access to access subscription and tenant info",
  "assignableScopes": [],
  "permissions": [
    {
      "actions": [
        "Microsoft.Resources/subscriptions/providers/read"
      ],
      "notActions": [],
      "dataActions": [],
      "notDataActions": []
    }
  ]
}
)json"},
    {"TerraformExecutor.json", R"json({
  "roleName": "TerraformExecutor",
  "description": "Provision cloud resources using Loamstack",
  "assignableScopes": [],
  "permissions": [
    {
      "actions": [
        "*"
      ],
      "notActions": [],
      "dataActions": [],
      "notDataActions": []
    }
  ]
}
)json"},
}};

}  // namespace

// Finds a document by its exact file name, case included. "CloudInfo.json" matches the fourth
// entry, while "CloudInfo", "cloudinfo.json" and "role_definitions/CloudInfo.json" all give
// nullopt, because nothing is added to the name or stripped from it. The text is returned as
// stored: it is not parsed here and no field is filled in. The table is constant, so calls from
// several threads need no lock, and nothing is allocated.
std::optional<std::string_view> RoleDefinition(std::string_view name) {
  // Goes through the entries in table order and stops at the first match, so a second entry with
  // the same name would never be reached. The order otherwise carries no meaning: the table
  // doesn't have to stay sorted, and a new entry may go anywhere. The binding is by reference, so
  // the pairs are not copied.
  for (const auto& [n, text] : kFiles) {
    // The views compare by length and content, so a name that is only the beginning of another
    // doesn't match: "AccountFactory" finds neither of the two files that start with it. The
    // returned view points into a string literal and not into the loop variable, so it stays valid
    // for the whole run of the program and the caller has nothing to free.
    if (n == name) return text;
  }
  // An unknown name is an ordinary answer and not a failure: there is no log line and no
  // exception, so the caller must test the optional before using the text. An empty name ends here
  // as well, as long as every slot of the table is filled.
  return std::nullopt;
}

}  // namespace tq::server::cloudaccess::providers::azure::assets
