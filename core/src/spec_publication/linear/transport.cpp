/*
 * Builds the production transport by creating a libcurl client with the given limits and wrapping
 * it in a shared, immutable transport.
 */
#include "spec_publication/linear/transport.h"

namespace tarnwick::spec_publication::linear {

std::expected<std::shared_ptr<const HttpLinearTransport>, net::HttpError>
HttpLinearTransport::make(net::HttpLimits limits) {
  auto client = net::HttpClient::make(limits);
  // A client that cannot be set up ends here, and its error is passed back unchanged.
  if (!client) return std::unexpected(client.error());
  return std::make_shared<const HttpLinearTransport>(std::move(*client));
}

}  // namespace tarnwick::spec_publication::linear
