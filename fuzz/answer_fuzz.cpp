// Fuzz target of the control-plane answer decoding: the input is the body of a 200 answer, and its
// first byte chooses the operation whose response record it is decoded into. Any body decodes or
// fails with an error whose text can be made; nothing crashes, hangs or leaks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gql/client.h"
#include "gql/generated/builds.h"
#include "gql/generated/connectors.h"
#include "gql/generated/projects.h"

namespace gql = vyx::gql;
namespace gen = vyx::gql::generated;

namespace {

// Answers every request with the same body.
class CannedClient final : public gql::Client {
 public:
  explicit CannedClient(std::string_view body) : body_(body) {}
  vyx::Error MakeRequest(const gql::Ctx&, const gql::Request&, gql::Response& resp) override {
    return gql::DecodeAnswer(body_, resp);
  }

 private:
  std::string_view body_;
};

template <class R>
void Decode(CannedClient& client) {
  auto out = gql::Call<R>(vyx::platform::runctx::Background(), client, "Fuzz", "query Fuzz { x }", std::nullopt);
  if (out.err) {
    (void)vyx::common::TextOf(out.err);
    (void)gql::IsInvalidToken(out.err);
  }
}

template <class... R>
void DecodeAs(size_t which, CannedClient& client) {
  size_t i = 0;
  ((i++ == which % sizeof...(R) ? Decode<R>(client) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CannedClient client(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  DecodeAs<gen::ApplyBuildResponse, gen::CreateBuildResponse, gen::DeleteBuildResponse, gen::DescribeBuildResponse,
           gen::ListBuildsByProjectNameResponse, gen::CreatePATResponse, gen::DeployConnectorResponse,
           gen::GetAllAvailableConnectorsResponse, gen::GetBuildLogsResponse,
           gen::GetConnectorBuildDetailsByBuildIdResponse, gen::GetConnectorBuildDetailsByConnectorManifestResponse,
           gen::GetConnectorBuildsDetailsByProjectResponse, gen::GetConnectorDeploymentResponse,
           gen::GetDeployLogsResponse, gen::GetFileUploadURLResponse, gen::GetResourceIdsResponse,
           gen::CreateProjectResponse, gen::CreateSubgraphResponse, gen::DeleteProjectResponse,
           gen::DeleteSubgraphResponse, gen::DescribeProjectResponse, gen::DescribeSubgraphResponse,
           gen::ListProjectsResponse, gen::ListSubgraphResponse>(data[0], client);
  return 0;
}
