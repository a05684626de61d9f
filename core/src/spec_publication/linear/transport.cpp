#include "spec_publication/linear/transport.h"

namespace tarnwick::spec_publication::linear {

std::expected<std::shared_ptr<const HttpLinearTransport>, config::HttpError>
HttpLinearTransport::make(config::HttpLimits limits) {
  auto client = config::HttpClient::make(limits);
  if (!client) return std::unexpected(client.error());
  return std::make_shared<const HttpLinearTransport>(std::move(*client));
}

}  // namespace tarnwick::spec_publication::linear
