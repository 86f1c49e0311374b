// The IAM documents carried by the AWS provider, by file name.
#include "server/cloudaccess/providers/aws/assets/templates.h"

#include <array>
#include <utility>

namespace tq::server::cloudaccess::providers::aws::assets {
namespace {

// Holds ten IAM-related documents as compile-time pairs of file name and text, which Template
// searches and hands out unmodified. Nothing is filled in here, and the texts use different
// syntaxes for their variable parts: CloudFormation parameters read with !Ref or !Sub in the YAML
// files, two %s slots in the KMS key policy, and Go-template actions such as {{ .OIDC }} in
// .json.tpl files. The array size is written out, so a new document needs the count raised with
// it: too small doesn't compile, and too large leaves an entry with an empty name. No text may
// contain the raw-string terminator, a closing parenthesis followed by tpl and a double quote.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kFiles{{
    {"AccountManagerForStackSets.yaml", R"tpl(AWSTemplateFormatVersion: "2010-09-09"
Description: A role for CloudFormation to deploy self managed stacksets
Resources:
  AccountManagerForProvider:
    Type: AWS::IAM::Role
    Properties:
      RoleName: AWSCloudFormationStackSetAdministrationRole
      Path: /
      AssumeRolePolicyDocument:
        Version: "2012-10-17"
        Statement:
          - Effect: Allow
            Principal:
              Service: cloudformation.amazonaws.com
            Action:
              - sts:AssumeRole
      Policies:
        - PolicyName: AssumeRole-AWSCloudFormationStackSetExecutionRole
          PolicyDocument:
            Version: "2012-10-17"
            Statement:
              - Effect: Allow
                Action:
                  - sts:AssumeRole
                Resource:
                  - arn:*:iam::*:role/AWSCloudFormationStackSetExecutionRole
)tpl"},
    {"CostsRoles.yaml", R"tpl(AWSTemplateFormatVersion: "2010-09-09"
Description: A role with access to setup and run costs audits in a billing account
Parameters:
  CostsManager:
    Type: String
    MinLength: 1
    MaxLength: 64
    Description: The IAM role name for cost audits.
  CloudInfo:
    Type: String
    MinLength: 1
    MaxLength: 64
    Description: The IAM role name for pricing look-ups.
  AllowAssumeFromARN:
    Type: String
    MinLength: 1
    Description: The ARN for the Tessary identity user / role.
Resources:
  TessaryCostsManagerRole:
    Type: AWS::IAM::Role
    Properties:
      RoleName: !Ref CostsManager
      AssumeRolePolicyDocument:
        Statement:
          - Effect: Allow
            Principal:
              AWS:
                - !Ref AllowAssumeFromARN
            Action:
              - sts:AssumeRole
      Policies:
        - PolicyName: TessaryCostsSetup
          PolicyDocument:
            Version: "2012-10-17"
            Statement:
              - Effect: Allow
                Resource: "*"
                Action:
                  - s3:ListBucket
                  - s3:ListAllMyBuckets
                  - s3:CreateBucket
                  - s3:PutBucketPolicy
                  - s3:GetObject*
              - Effect: Allow
                Resource: "*"
                Action:
                  - cur:DescribeReportDefinitions
                  - cur:ModifyReportDefinition
                  - cur:PutReportDefinition
        - PolicyName: TessaryCostsRun
          PolicyDocument:
            Version: "2012-10-17"
            Statement:
              - Effect: Allow
                Resource: "*"
                Action:
                  - s3:GetObject
                  - s3:GetBucketPolicy
  TessaryCloudInfoRole:
    Type: AWS::IAM::Role
    Properties:
      RoleName: !Ref CloudInfo
      AssumeRolePolicyDocument:
        Statement:
          - Effect: Allow
            Principal:
              AWS:
                - !Ref AllowAssumeFromARN
            Action:
              - sts:AssumeRole
      Policies:
        - PolicyName: TessaryCostsLookup
          PolicyDocument:
            Version: "2012-10-17"
            Statement:
              - Effect: Allow
                Resource: "*"
                Action:
                  - pricing:GetAttributeValues
                  - pricing:GetProducts
                  - pricing:DescribeServices
              - Effect: Allow
                Resource:
                  - "*"
                Action:
                  - ec2:DescribeRegions
                  - ec2:DescribeAvailabilityZones
                  - ec2:DescribeImages
                  - ec2:DescribeSpotPriceHistory
)tpl"},
    {"KmsSecretsKeyPolicy.json", R"tpl({
  "Version": "2012-10-17",
  "Id": "tessary-kms-access",
  "Statement": [
    {
      "Sid": "Enable IAM Permissions",
      "Effect": "Allow",
      "Principal": {
        "AWS": "arn:aws:iam::%s:root"
      },
      "Action": "kms:*",
      "Resource": "*"
    },
    {
      "Sid": "Allow access for Tessary to encrypt and decrypt",
      "Effect": "Allow",
      "Principal": {
        "AWS": [
          "%s"
        ]
      },
      "Action": [
        "kms:Encrypt",
        "kms:Decrypt",
        "kms:ReEncrypt*"
      ],
      "Resource": "*"
    }
  ]
}
)tpl"},
    {"MasterOrgRoles.yaml", R"tpl(AWSTemplateFormatVersion: "2010-09-09"
Description: A role that grants access to the tessary user to provision member accounts.
Parameters:
  AccountFactoryRoleName:
    Type: String
    MinLength: 1
    MaxLength: 64
    Description: The IAM role name for account automation.
  AllowAssumeFromARN:
    Type: String
    MinLength: 1
    Description: The ARN for the Tessary identity user / role.
Resources:
  TessaryAccountFactoryRole:
    Type: AWS::IAM::Role
    Properties:
      RoleName: !Ref AccountFactoryRoleName
      AssumeRolePolicyDocument:
        Statement:
          - Effect: Allow
            Principal:
              AWS:
                - !Ref AllowAssumeFromARN
            Action:
              - sts:AssumeRole
      Policies:
        - PolicyName: TessaryCloudFormation
          PolicyDocument:
            Version: "2012-10-17"
            Statement:
              - Effect: Allow
                Resource:
                  - arn:aws:cloudformation:*:*:stackset/tq-roles-for-member-accounts*:*
                  - arn:aws:cloudformation:*:*:stackset-target/tq-roles-for-member-accounts*:*
                  - arn:aws:cloudformation:*::type/resource/AWS-IAM-Role
                  - arn:aws:cloudformation:*::type/resource/AWS-IAM-User
                  - arn:aws:cloudformation:*::type/resource/AWS-IAM-ManagedPolicy
                Action:
                  - cloudformation:DescribeStackSet
                  - cloudformation:DeleteStackInstances
              - Effect: Allow
                Resource:
                  - arn:aws:cloudformation::*:stackset-target/tq-roles-for-member-accounts*:*
                  - arn:aws:cloudformation:*:*:stackset/tq-roles-for-member-accounts*:*
                  - arn:aws:cloudformation:*::type/resource/AWS-IAM-Role
                  - arn:aws:cloudformation:*::type/resource/AWS-IAM-User
                  - arn:aws:cloudformation:*::type/resource/AWS-IAM-ManagedPolicy
                Action:
                  - cloudformation:CreateStackInstances
                  - cloudformation:ListStackInstances
              - Effect: Allow
                Resource:
                  - arn:aws:cloudformation:*:*:stackset/tq-user-*:*
                  - arn:aws:cloudformation::*:stackset-target/tq-user-*:*
                  - arn:aws:cloudformation:*::type/resource/AWS-IAM-Role
                  - arn:aws:cloudformation:*::type/resource/AWS-IAM-User
                  - arn:aws:cloudformation:*::type/resource/AWS-IAM-ManagedPolicy
                Action:
                  - cloudformation:CreateStackInstances
                  - cloudformation:ListStackInstances
                  - cloudformation:DescribeStackSet
                  - cloudformation:DeleteStackInstances
        - PolicyName: TessaryControlTower
          PolicyDocument:
            Version: "2012-10-17"
            Statement:
              - Effect: Allow
                Resource: "*"
                Action:
                  - organizations:ListRoots
                  - organizations:ListAccounts
                  - organizations:ListOrganizationalUnitsForParent
                  - servicecatalog:ListPortfolios
                  - servicecatalog:ListLaunchPaths
                  - servicecatalog:SearchProducts
                  - servicecatalog:AssociatePrincipalWithPortfolio
                  - servicecatalog:DescribeProduct
                  - servicecatalog:ProvisionProduct
                  - servicecatalog:DescribeProvisionedProduct
                  - servicecatalog:TerminateProvisionedProduct
                  - servicecatalog:DescribeRecord
                  - sts:AssumeRole
                  - iam:GetRole
        - PolicyName: TessaryAccountFactory
          PolicyDocument:
            Version: "2012-10-17"
            Statement:
              - Sid: AWSControlTowerAccountFactoryAccess
                Effect: Allow
                Resource: "*"
                Action:
                  - sso:GetProfile
                  - sso:CreateProfile
                  - sso:UpdateProfile
                  - sso:AssociateProfile
                  - sso:CreateApplicationInstance
                  - sso:GetSSOStatus
                  - sso:GetTrust
                  - sso:CreateTrust
                  - sso:UpdateTrust
                  - sso:GetPeregrineStatus
                  - sso:GetApplicationInstance
                  - sso:ListDirectoryAssociations
                  - sso:ListPermissionSets
                  - sso:GetPermissionSet
                  - sso:ProvisionApplicationInstanceForAWSAccount
                  - sso:ProvisionApplicationProfileForAWSAccountInstance
                  - sso:ProvisionSAMLProvider
                  - sso:ListProfileAssociations
                  - sso-directory:ListMembersInGroup
                  - sso-directory:AddMemberToGroup
                  - sso-directory:SearchGroups
                  - sso-directory:SearchGroupsWithGroupName
                  - sso-directory:SearchUsers
                  - sso-directory:CreateUser
                  - sso-directory:DescribeGroups
                  - sso-directory:DescribeDirectory
                  - sso-directory:GetUserPoolInfo
                  - controltower:CreateManagedAccount
                  - controltower:DescribeManagedAccount
                  - controltower:DeregisterManagedAccount
                  - s3:GetObject
                  - organizations:describeOrganization
                  - sso:DescribeRegisteredRegions
Outputs:
  AccountFactory:
    Description: This is the ARN to supply to tessary
    Value: !GetAtt TessaryAccountFactoryRole.Arn
)tpl"},
    {"ProvisioningRoles.yaml",
     R"tpl(# Role and policy names follow one convention so that they can be derived:
# the role of platform role R is "Tessary" + R + "Role"; its permissions are
# its inline policies "Tessary" + K or, without any, the managed policy
# "Tessary" + R + "Policy" named "Tessary" + R.
AWSTemplateFormatVersion: "2010-09-09"
Description: ProvisioningRoles with associated IAM policies
Parameters:
  AccountManager:
    Type: String
    MinLength: 1
    MaxLength: 64
    Description: The IAM role name for the AWS Accounts role for direct account management.
  NetworkManager:
    Type: String
    MinLength: 1
    MaxLength: 64
    Description: The IAM role name for a Tessary VPC controller.
  ClusterManager:
    Type: String
    MinLength: 1
    MaxLength: 64
    Description: The IAM role name for a Tessary EKS controller.
  DNSZoneManager:
    Type: String
    MinLength: 1
    MaxLength: 64
    Description: The IAM role name for the Tessary DNS service provider.
  RegistryManager:
    Type: String
    MinLength: 1
    MaxLength: 64
    Description: The IAM role name for the Tessary ECR Registry operator.
  AllowAssumeFromARN:
    Type: String
    MinLength: 1
    Description: The ARN for the Tessary identity user / role.
  AccountCloudUserName:
    Type: String
    MinLength: 1
    MaxLength: 64
    Description: The IAM user name for the AWS Accounts user for TQ Cloud Users Access.
  AdministratorAccountId:
    Type: String
    MinLength: 12
    MaxLength: 12
    Description: AWS Account Id of the administrator account (the account in which StackSets will be created).
Resources:
  ExecutionRole:
    Type: AWS::IAM::Role
    Properties:
      RoleName: AWSCloudFormationStackSetExecutionRole
      Path: /
      ManagedPolicyArns:
        - !Sub arn:${AWS::Partition}:iam::aws:policy/AdministratorAccess
      AssumeRolePolicyDocument:
        Version: "2012-10-17"
        Statement:
          - Effect: Allow
            Principal:
              AWS:
                - !Ref AdministratorAccountId
            Action:
              - sts:AssumeRole
  TessaryAccountCloudUser:
    Type: AWS::IAM::User
    Properties:
      UserName: !Ref AccountCloudUserName
      Policies:
        - PolicyName: AccountCloudUser
          PolicyDocument:
            Version: "2012-10-17"
            Statement:
              - Effect: Allow
                Resource: arn:aws:iam:::role/tq-user-*
                Action: sts:AssumeRole
  TessaryAccountManagerRole:
    Type: AWS::IAM::Role
    Properties:
      RoleName: !Ref AccountManager
      ManagedPolicyArns: []
      AssumeRolePolicyDocument:
        Statement:
          - Effect: Allow
            Principal:
              AWS:
                - !Ref AllowAssumeFromARN
            Action:
              - sts:AssumeRole
      Policies:
        - PolicyName: TessaryAccountManager
          PolicyDocument:
            Version: "2012-10-17"
            Statement:
              - Effect: Allow
                Resource:
                  - arn:aws:iam::*:user/tq-account-admin
                Action:
                  - iam:GetUser
                  - iam:ListUserPolicies
                  - iam:ListAttachedUserPolicies
                  - iam:DeleteUser
                  - iam:DeleteUserPolicy
                  - iam:DetachUserPolicy
                  - iam:ListAccessKeys
                  - iam:DeleteAccessKey
              - Effect: Allow
                Resource:
                  - !Sub arn:aws:iam::*:user/${AccountCloudUserName}
                Action:
                  - iam:GetUser
                  - iam:ListAccessKeys
                  - iam:DeleteAccessKey
                  - iam:CreateAccessKey
  TessaryClusterManagerPolicy:
    Type: AWS::IAM::ManagedPolicy
    Properties:
      ManagedPolicyName: TessaryClusterManager
      PolicyDocument:
        Version: "2012-10-17"
        Statement:
          - Effect: Allow
            Resource: "*"
            Action:
              - ec2:AuthorizeSecurityGroupIngress
              - ec2:CreateLaunchTemplate
              - ec2:CreateLaunchTemplateVersion
              - ec2:CreateTags
              - ec2:DeleteLaunchTemplate
              - ec2:DescribeLaunchTemplateVersions
              - ec2:DescribeLaunchTemplates
              - ec2:DescribeKeyPairs
              - ec2:DescribeSecurityGroups
              - ec2:RevokeSecurityGroupIngress
              - ec2:RunInstances
              - eks:AccessKubernetesApi
              - eks:CreateCluster
              - eks:CreateNodegroup
              - eks:DeleteCluster
              - eks:DeleteNodegroup
              - eks:DescribeCluster
              - eks:DescribeNodegroup
              - eks:ListNodegroups
              - eks:TagResource
              - eks:UpdateClusterConfig
              - eks:UpdateClusterVersion
              - eks:UpdateNodegroupConfig
              - eks:UpdateNodegroupVersion
              - kms:CreateKey
              - kms:ScheduleKeyDeletion
              - kms:TagResource
              - kms:CreateAlias
              - kms:DeleteAlias
              - kms:UpdateAlias
              - kms:ListKeys
              - kms:ListAliases
              - kms:DescribeKey
              - kms:ListResourceTags
          - Effect: Allow
            Resource: "*"
            Action:
              - eks:DescribeAddonVersions
              - eks:DescribeAddon
              - eks:ListAddons
              - eks:CreateAddon
              - eks:UpdateAddon
          - Effect: Allow
            Condition:
              StringEquals:
                iam:PassedToService: eks.amazonaws.com
            Resource: "*"
            Action: iam:PassRole
          - Effect: Allow
            Resource: "*"
            Action:
              - iam:AttachRolePolicy
              - iam:CreateOpenIDConnectProvider
              - iam:CreateRole
              - iam:CreateServiceLinkedRole
              - iam:DeleteOpenIDConnectProvider
              - iam:DeleteRole
              - iam:DeleteRolePolicy
              - iam:DetachRolePolicy
              - iam:GetOpenIDConnectProvider
              - iam:GetRole
              - iam:GetRolePolicy
              - iam:GetUser
              - iam:ListAttachedRolePolicies
              - iam:ListRolePolicies
              - iam:PutRolePolicy
              - iam:TagOpenIDConnectProvider
              - iam:TagRole
              - iam:UpdateAssumeRolePolicy
              - iam:UpdateOpenIDConnectProviderThumbprint
              - iam:UpdateRoleDescription
          - Effect: Allow
            Resource: "*"
            Action:
              - ec2:CreateTags
              - ec2:DescribeInstances
              - ec2:DescribeSubnets
          - Effect: Allow
            Resource: "*"
            Action:
              - sts:GetCallerIdentity
          - Effect: Allow
            Resource:
              - arn:aws:iam::*:policy/tq-*
            Action:
              - iam:CreatePolicy*
              - iam:DeletePolicy*
              - iam:GetPolicy*
              - iam:ListPolicyVersions
  TessaryClusterManagerRole:
    Type: AWS::IAM::Role
    Properties:
      RoleName: !Ref ClusterManager
      ManagedPolicyArns:
        - !Ref TessaryClusterManagerPolicy
      AssumeRolePolicyDocument:
        Statement:
          - Effect: Allow
            Principal:
              AWS:
                - !Ref AllowAssumeFromARN
            Action:
              - sts:AssumeRole
  TessaryNetworkManagerPolicy:
    Type: AWS::IAM::ManagedPolicy
    Properties:
      ManagedPolicyName: TessaryNetworkManager
      PolicyDocument:
        Version: "2012-10-17"
        Statement:
          - Effect: Allow
            Resource: "*"
            Action:
              - ec2:AcceptTransitGatewayVpcAttachment
              - ec2:AcceptVpcPeeringConnection
              - ec2:AllocateAddress
              - ec2:AssociateRouteTable
              - ec2:AttachInternetGateway
              - ec2:AuthorizeSecurityGroupIngress
              - ec2:CreateInternetGateway
              - ec2:CreateNatGateway
              - ec2:CreateRoute
              - ec2:CreateRouteTable
              - ec2:CreateSecurityGroup
              - ec2:CreateSubnet
              - ec2:CreateTags
              - ec2:CreateTransitGatewayVpcAttachment
              - ec2:CreateVpc
              - ec2:CreateVpcPeeringConnection
              - ec2:DeleteInternetGateway
              - ec2:DeleteNatGateway
              - ec2:DeleteNetworkInterface
              - ec2:DeleteRoute
              - ec2:DeleteRouteTable
              - ec2:DeleteSecurityGroup
              - ec2:DeleteSubnet
              - ec2:DeleteTransitGatewayVpcAttachment
              - ec2:DeleteVpc
              - ec2:DeleteVpcPeeringConnection
              - ec2:DescribeAddresses
              - ec2:DescribeAvailabilityZones
              - ec2:DescribeInternetGateways
              - ec2:DescribeNatGateWays
              - ec2:DescribeNetworkInterfaces
              - ec2:DescribeRouteTables
              - ec2:DescribeSecurityGroups
              - ec2:DescribeSecurityGroups
              - ec2:DescribeSecurityGroups
              - ec2:DescribeSubnets
              - ec2:DescribeTransitGatewayVpcAttachments
              - ec2:DescribeTransitGateways
              - ec2:DescribeVpcPeeringConnections
              - ec2:DescribeVpcs
              - ec2:DetachInternetGateway
              - ec2:ModifyVpcAttribute
              - ec2:ReleaseAddress
              - ec2:RevokeSecurityGroupIngress
              - eks:DescribeCluster
              - elasticloadbalancing:DeleteLoadBalancer
              - elasticloadbalancing:DescribeLoadBalancers
              - elasticloadbalancing:DescribeTags
  TessaryNetworkManagerRole:
    Type: AWS::IAM::Role
    Properties:
      RoleName: !Ref NetworkManager
      ManagedPolicyArns:
        - !Ref TessaryNetworkManagerPolicy
      AssumeRolePolicyDocument:
        Statement:
          - Effect: Allow
            Principal:
              AWS:
                - !Ref AllowAssumeFromARN
            Action:
              - sts:AssumeRole
  TessaryDNSZoneManagerPolicy:
    Type: AWS::IAM::ManagedPolicy
    Properties:
      ManagedPolicyName: TessaryDNSZoneManager
      PolicyDocument:
        Version: "2012-10-17"
        Statement:
          - Effect: Allow
            Resource: "*"
            Action:
              - route53:ListHostedZones
              - route53:GetHostedZone
              - route53:CreateHostedZone
              - route53:DeleteHostedZone
              - route53:ChangeTagsForResource
              - route53:ListResourceRecordSets
              - route53:ChangeResourceRecordSets
              - route53:ListTagsForResource
          - Effect: Allow
            Resource: "*"
            Action:
              - sts:GetCallerIdentity
          - Effect: Allow
            Resource: "*"
            Action:
              - iam:GetRole
              - iam:CreateRole
              - iam:TagRole
              - iam:UpdateRoleDescription
              - iam:UpdateAssumeRolePolicy
              - iam:DeleteRolePolicy
              - iam:PutRolePolicy
  TessaryDNSZoneManagerRole:
    Type: AWS::IAM::Role
    Properties:
      RoleName: !Ref DNSZoneManager
      ManagedPolicyArns:
        - !Ref TessaryDNSZoneManagerPolicy
      AssumeRolePolicyDocument:
        Statement:
          - Effect: Allow
            Principal:
              AWS:
                - !Ref AllowAssumeFromARN
            Action:
              - sts:AssumeRole
  TessaryRegistryManagerPolicy:
    Type: AWS::IAM::ManagedPolicy
    Properties:
      ManagedPolicyName: TessaryRegistryManager
      PolicyDocument:
        Version: "2012-10-17"
        Statement:
          - Effect: Allow
            Resource: "*"
            Action:
              - ecr:*
          - Effect: Allow
            Resource: "*"
            Action:
              - sts:GetCallerIdentity
          - Effect: Allow
            Resource: "*"
            Action:
              - iam:AttachUserPolicy
              - iam:CreateAccessKey
              - iam:CreateUser
              - iam:DeleteAccessKey
              - iam:DeleteUser
              - iam:DeleteUserPolicy
              - iam:DetachUserPolicy
              - iam:GetUser
              - iam:GetUserPolicy
              - iam:ListAccessKeys
              - iam:ListAttachedUserPolicies
              - iam:ListPolicies
              - iam:ListUserTags
              - iam:ListUsers
              - iam:PutUserPolicy
              - iam:UntagUser
              - iam:UpdateAccessKey
              - iam:TagUser
  TessaryRegistryManagerRole:
    Type: AWS::IAM::Role
    Properties:
      RoleName: !Ref RegistryManager
      ManagedPolicyArns:
        - !Ref TessaryRegistryManagerPolicy
      AssumeRolePolicyDocument:
        Statement:
          - Effect: Allow
            Principal:
              AWS:
                - !Ref AllowAssumeFromARN
            Action:
              - sts:AssumeRole
Outputs:
  NetworkManager:
    Description: This is the ARN to supply to tessary for VPC provisioning
    Value: !GetAtt TessaryNetworkManagerRole.Arn
  ClusterManager:
    Description: This is the ARN to supply to tessary
    Value: !GetAtt TessaryClusterManagerRole.Arn
  DNSZoneManager:
    Description: This is the ARN to supply to tessary
    Value: !GetAtt TessaryDNSZoneManagerRole.Arn
)tpl"},
    {"WorkloadIdentityClusterTrustPolicy.json.tpl", R"tpl({
  "Version": "2012-10-17",
  "Statement": [
    {
      "Effect": "Allow",
      "Principal": {
        "Federated": "arn:aws:iam::{{ .AccountID }}:oidc-provider/{{ .OIDC }}"
      },
      "Action": "sts:AssumeRoleWithWebIdentity",
      "Condition": {
        "StringEquals": {
          "{{ .OIDC }}:sub": "system:serviceaccount:{{ .SANamespace }}:{{ .SAName }}"
        }
      }
    }
  ]
}
)tpl"},
    {"WorkloadIdentityRole-CertManager.json.tpl", R"tpl({
  "Version": "2012-10-17",
  "Statement": [
{{- if .ZoneIDs }}
    {
      "Effect": "Allow",
      "Action": [
        "route53:ChangeResourceRecordSets"
      ],
      "Resource": [
{{- range $i, $z := splitList "," .ZoneIDs }}{{ if $i }},{{ end }}
        "arn:aws:route53:::{{ trimPrefix "/" $z }}"
{{- end }}
      ]
    },
{{- end }}
    {
      "Effect": "Allow",
      "Action": [
        "route53:GetChange",
        "route53:ListHostedZones",
        "route53:ListResourceRecordSets",
        "route53:ListHostedZonesByName"
      ],
      "Resource": [
        "*"
      ]
    }
  ]
}
)tpl"},
    {"WorkloadIdentityRole-ClusterAutoscaler.json.tpl", R"tpl({
  "Version": "2012-10-17",
  "Statement": [
    {
      "Effect": "Allow",
      "Action": [
        "autoscaling:DescribeAutoScalingGroups",
        "autoscaling:DescribeAutoScalingInstances",
        "autoscaling:DescribeInstances",
        "autoscaling:DescribeLaunchConfigurations",
        "autoscaling:DescribeTags",
        "autoscaling:SetDesiredCapacity",
        "autoscaling:TerminateInstanceInAutoScalingGroup",
        "ec2:DescribeLaunchTemplateVersions",
        "ec2:DescribeInstanceTypes"
      ],
      "Resource": "*"
    },
    {
      "Effect": "Allow",
      "Action": [
        "autoscaling:SetDesiredCapacity",
        "autoscaling:TerminateInstanceInAutoScalingGroup"
      ],
      "Resource": "*",
      "Condition": {
        "StringEquals": {
          "autoscaling:ResourceTag/k8s.io/cluster-autoscaler/{{ .ClusterCloudResourceName }}": "owned"
        }
      }
    }
  ]
}
)tpl"},
    {"WorkloadIdentityRole-ExternalDNS.json.tpl", R"tpl({
  "Version": "2012-10-17",
  "Statement": [
{{- if .ZoneIDs }}
    {
      "Effect": "Allow",
      "Action": [
        "route53:ChangeResourceRecordSets"
      ],
      "Resource": [
{{- range $i, $z := splitList "," .ZoneIDs }}{{ if $i }},{{ end }}
        "arn:aws:route53:::{{ trimPrefix "/" $z }}"
{{- end }}
      ]
    },
{{- end }}
    {
      "Effect": "Allow",
      "Action": [
        "route53:ListHostedZones",
        "route53:ListResourceRecordSets"
      ],
      "Resource": [
        "*"
      ]
    }
  ]
}
)tpl"},
    {"WorkloadIdentityRole-TerraformExecutor.json.tpl", R"tpl({
  "Version": "2012-10-17",
  "Statement": [
    {
      "Effect": "Allow",
      "Action": "*",
      "Resource": "*"
    }
  ]
}
)tpl"},
}};

}  // namespace

// Returns the document stored under the name, or nullopt if there is none. The view points into a
// string literal, so it stays valid for the whole run and the caller has nothing to free, while
// the name is read only during the call. The text still carries its placeholders, and for
// KmsSecretsKeyPolicy.json their order matters: the first %s is the account ID in the root ARN,
// the second the principal that may encrypt and decrypt. With 123456789012 as the first value,
// that ARN becomes arn:aws:iam::123456789012:root. Swapping the slots in the text would swap the
// grants for callers that fill them by position.
std::optional<std::string_view> Template(std::string_view name) {
  // A linear scan is enough for a table this small, and it doesn't depend on the entries being
  // sorted. With two entries of the same name the first would win and the second could never be
  // reached. The reference binding avoids copying the pairs. Names inside a text can matter as
  // much as its file name: in ProvisioningRoles.yaml, platform role ClusterManager leads to
  // TessaryClusterManagerRole, which has no inline policies, and so to
  // TessaryClusterManagerPolicy, while AccountManager has the inline policy TessaryAccountManager.
  // Renaming one of these resources breaks that derivation even though the lookup here still
  // succeeds.
  for (const auto& [n, text] : kFiles) {
    // The match is exact and case-sensitive, extension included: "CostsRoles.yaml" is found,
    // "CostsRoles" isn't, and the Go templates need their full ".json.tpl". Whitespace in the text
    // is returned as it stands, including the final newline. In the CertManager and ExternalDNS
    // policies an empty ZoneIDs drops the first statement together with its trailing comma, which
    // keeps the JSON valid. With ZoneIDs "/hostedzone/Z1,/hostedzone/Z2" the loop strips each
    // leading slash and writes a comma before every item but the first, giving
    // arn:aws:route53:::hostedzone/Z1 and arn:aws:route53:::hostedzone/Z2.
    if (n == name) return text;
  }
  // An unknown name is reported as an absent value rather than as empty text, so a caller can tell
  // a mistyped file name from a document. The caller has to test the optional before reading it,
  // since dereferencing an empty one is undefined behaviour. An empty name ends here as well, as
  // long as the table has no unfilled entry.
  return std::nullopt;
}

}  // namespace tq::server::cloudaccess::providers::aws::assets
