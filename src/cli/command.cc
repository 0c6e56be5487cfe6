#include "cli/command.h"

#include <utility>

#include "options/option_parser.h"

namespace wh::cli {
namespace {

const options::Spec<Flags>& FlagsSpec() {
  static const options::Spec<Flags> spec({
      options::Option("Add", &Flags::add)
          .Short("a")
          .Help("Append certificate to cache"),
      options::Option("Remove", &Flags::remove)
          .Short("R")
          .Help("Remove specified domains from cache"),
      options::Option("JSON", &Flags::json)
          .Short("j")
          .Help("Output in JSON format"),
  });
  return spec;
}

}  // namespace

std::vector<Error> DoRunCLI(Context context, const std::string& program_path,
                            const std::vector<std::string>& args,
                            const EnvLookup& env) {
  Flags flags;
  options::FinishOrExit(FlagsSpec().Parse(program_path, args, env, &flags));
  context.json = flags.json;
  context.to_remove = std::move(flags.remove);
  // Loading the records and the two store steps come with the stores.
  return {};
}

}  // namespace wh::cli
