#pragma once

namespace qn708 {

// Standard output and error as the station and qn708-flash write them: UTF-8 text with "\n"
// line ends on every platform, so a pipe or a log collector gets the same bytes everywhere.
// On Windows the streams are switched out of text mode (which would turn every "\n" into
// CR LF) and the console is told to show UTF-8; elsewhere nothing needs doing.
void use_plain_standard_streams();

}  // namespace qn708
