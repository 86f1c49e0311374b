// The AWS layer's hot paths: signing and serialising requests, and parsing
// a large EC2 answer.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <string>

#include "lib/aws/client.h"
#include "lib/aws/signer.h"

namespace {

using namespace tq;

// Signs 10,000 small EC2 requests per iteration in one benchmark, and in the other parses one
// large generated answer and walks its groups and tags. The input that stays the same
// (credentials, time, the answer from BigAnswer) is made before the timed loops, so only the AWS
// layer's work and the filling of each request are measured. Results go to DoNotOptimize, as
// nothing else reads them and the compiler could otherwise drop the work.
void BM_SignAndSerialise10k(benchmark::State& state) {
  aws::Credentials creds{
      "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "token", {}, ""};
  TimePoint now = std::chrono::system_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      aws::Params p{{"Filter.1.Name", "tag:Name"},
                    {"Filter.1.Value.1", "net-" + std::to_string(i)},
                    {"Filter.2.Name", "vpc-id"},
                    {"Filter.2.Value.1", "vpc-0123456789abcdef0"}};
      http::Request r;
      r.method = "POST";
      r.url = "https://ec2.eu-west-2.amazonaws.com/";
      r.headers.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
      r.body = aws::EncodeQueryBody(aws::kEC2, "DescribeSecurityGroups", p);
      // Signing comes last because the signature covers the method, URL, headers and body; a
      // change after this call would make it invalid.
      aws::SignV4(r, creds, "ec2", "eu-west-2", now);
      benchmark::DoNotOptimize(r.headers);
    }
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SignAndSerialise10k)->Unit(benchmark::kMillisecond);

std::string BigAnswer(size_t bytes) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeSecurityGroupsResponse "
      "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>r</"
      "requestId><securityGroupInfo>";
  // The size is tested before an item is added, so the answer ends up to one item, plus the
  // closing tags, above the size asked for.
  for (int i = 0; body.size() < bytes; ++i) {
    body += "<item><ownerId>123456789012</ownerId><groupId>sg-" + std::to_string(100000 + i) +
            "</groupId><groupName>net1-eks-" + std::to_string(i) +
            "</groupName><groupDescription>cluster group</groupDescription><vpcId>vpc-1</vpcId>"
            "<ipPermissions><item><ipProtocol>tcp</ipProtocol><fromPort>443</fromPort><toPort>443"
            "</toPort><ipRanges><item><cidrIp>10.0.0.0/16</cidrIp></item></ipRanges></item>"
            "</ipPermissions><tagSet><item><key>Name</key><value>net1</value></item><item><key>"
            "corvane.io/managed</key><value>true</value></item></tagSet></item>";
  }
  return body + "</securityGroupInfo></DescribeSecurityGroupsResponse>";
}

void BM_ParseDescribeSecurityGroups10MB(benchmark::State& state) {
  std::string body = BigAnswer(10u << 20);
  size_t groups = 0;
  for (auto _ : state) {
    pugi::xml_document doc;
    // load_buffer parses a copy, so body stays unchanged for the next iteration.
    doc.load_buffer(body.data(), body.size());
    pugi::xml_node resp = doc.child("DescribeSecurityGroupsResponse");
    // Reset per iteration, so the counter gives the groups of one answer and not a sum.
    groups = 0;
    for (pugi::xml_node g : aws::Members(resp, "securityGroupInfo")) {
      benchmark::DoNotOptimize(aws::Text(g, "groupId"));
      for (pugi::xml_node t : aws::Members(g, "tagSet"))
        benchmark::DoNotOptimize(aws::Text(t, "key"));
      ++groups;
    }
  }
  state.SetBytesProcessed(state.iterations() * body.size());
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_ParseDescribeSecurityGroups10MB)->Unit(benchmark::kMillisecond);

}  // namespace
