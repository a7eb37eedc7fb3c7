#pragma once
// The assistant's settings and feed: the OpenAI key in the credential store,
// the local model server's status and the companion page's feed.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_assistant(CommandTable& table);

}  // namespace vantrel::app::commands
