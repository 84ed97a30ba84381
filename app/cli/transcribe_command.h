#pragma once

// `clipwise transcribe MEDIA [--quality Q | --model DIR] [--language NAME]
// [--speakers off|basic|advanced] [--max-speakers N] [--batch-size N] [--format F]
// [--output FILE]`: runs the transcription pipeline on a media file or an online video address
// and writes one export, to FILE (replaced atomically) or to standard output. Status lines go to
// standard error.

#include <ostream>
#include <string>
#include <vector>

namespace clipwise::cli {

// Exit codes: 0 done, 1 the transcription or the export failed (the user-facing message is
// printed), 2 wrong usage. `arguments` starts with the command name.
int run_transcribe(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace clipwise::cli
