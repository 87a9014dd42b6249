#pragma once

#include <spdlog/logger.h>

namespace qn708::line {

// The server's log on standard error: under systemd (JOURNAL_STREAM set) each line starts with
// its syslog priority (<3>, <4>, <6>, ...), which the journal keeps as the entry's level, and
// carries no time of its own (the journal stamps it); elsewhere the time and level in words.
void use_server_log_format(spdlog::logger& logger, bool to_journal);

// Whether standard error is the journal's stream, as systemd says through JOURNAL_STREAM.
bool logging_to_journal();

}  // namespace qn708::line
