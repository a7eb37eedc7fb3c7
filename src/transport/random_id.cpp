/*
 * Fetches a random id from the shared generator, passing failures on unchanged.
 */
#include "transport/random_id.hpp"

#include "util/random.hpp"

namespace vantrel::transport {

Result<std::string> random_hex_id() { return util::random_hex(16); }

}  // namespace vantrel::transport
