#pragma once

// `clipwise clip TRANSCRIPT.json --from TIME --to TIME [--media FILE] [--frame 9:16|1:1|16:9]
// [--fit crop|blur] [--style NAME] [--speakers show|hide] [--output FILE.mp4]`, or with
// `--ideas GENERATION.json` in place of the times, one clip for every clip idea of a
// generation: renders clips with word-timed captions from a transcript and its recording.

#include <ostream>
#include <string>
#include <vector>

namespace clipwise::cli {

// Exit codes: 0 done, 1 a clip could not be made (the user-facing message is printed; with
// --ideas the other clips are still made), 2 wrong usage. `arguments` starts with the command
// name. The path of each finished clip goes to `out`, progress to `err`.
int run_clip(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace clipwise::cli
