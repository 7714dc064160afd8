// Tells a database name's server, and adds the bridge's connect timeout to a parameter buffer.
#include "clientlib/bridge/rules/ServerAttach.h"

#include "interface/ClientInterface.h"
#include "interface/ParameterBuffer.h"

namespace bridge {

std::string ServerOfName(std::string_view name) {
  // An address in brackets holds ":" of its own.
  const auto close = !name.empty() && name.front() == '[' ? name.find(']') : std::string_view::npos;
  const auto colon = name.find(':', close == std::string_view::npos ? 0 : close);
  if (colon == std::string_view::npos) {
    return {};
  }
  // protocol://host/path: the host is what follows the "//".
  if (name.substr(colon, 3) == "://") {
    const std::string_view rest = name.substr(colon + 3);
    return std::string(rest.substr(0, rest.find('/')));
  }
  return std::string(name.substr(0, colon));
}

std::optional<std::string> WithConnectTimeout(std::string_view parameters, unsigned seconds) {
  std::optional<buffers::ParameterBuffer> buffer =
      parameters.empty() ? buffers::ParameterBuffer()
                         : buffers::ParameterBuffer::ReadBuffer(parameters);
  if (!buffer || buffer->HasItem(isc_dpb_connect_timeout)) {
    return std::nullopt;
  }
  buffer->AddNumber(isc_dpb_connect_timeout, seconds);
  return buffer->Bytes();
}

}  // namespace bridge
