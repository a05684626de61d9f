// The server's clock as an answer states it: the Date header of the final answer.

#include <gtest/gtest.h>

#include <string>

#include "net/http.h"
#include "support/loopback_http_server.h"

namespace tarnwick::net {
namespace {

using test_support::LoopbackHttpServer;

TEST(HttpClientDate, IsTheFinalAnswersDateHeaderAsSent) {
  const struct {
    const char* name;
    int status;
    std::string headers;
    std::string want;
  } cases[] = {
      {"success", 200, "Date: Tue, 15 Dec 2026 02:44:40 GMT\r\n", "Tue, 15 Dec 2026 02:44:40 GMT"},
      {"refusal", 503, "date:  Tue, 15 Dec 2026 02:44:41 GMT \r\n",
       "Tue, 15 Dec 2026 02:44:41 GMT"},
      {"none", 200, "X-Date: Tue, 15 Dec 2026 02:44:42 GMT\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server(LoopbackHttpServer::answer(c.status, "Status", "{}", c.headers));
    auto client = HttpClient::make();
    ASSERT_TRUE(client);
    auto answer = client->send(HttpRequest{"GET", server.url("/"), {}, {}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->date, c.want);
  }
}

}  // namespace
}  // namespace tarnwick::net
