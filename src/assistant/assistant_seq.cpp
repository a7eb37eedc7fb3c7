/*
 * Keeps the counter in a function-local static, so all callers share it.
 */
#include "assistant/assistant_seq.hpp"

namespace vantrel::assistant {

std::uint64_t assistant_seq() noexcept {
    static SequenceCounter counter;
    return counter.next();
}

}  // namespace vantrel::assistant
