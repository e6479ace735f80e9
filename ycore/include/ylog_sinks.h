// The host's three log sinks: the log file, standard error and the "ylog" broadcast.
#pragma once
#include <cstdio>

#include "ylog.h"

struct PHYSFS_File;
struct YTrigger;

int main_log_file_sink(const YLogRecord* rec);
int main_log_stderr_sink(const YLogRecord* rec);
int main_log_broadcast_sink(const YLogRecord* rec);
// Writes the text one byte per write and then a newline; -1 as soon as a write fails.
int main_write_line(const char* text, PHYSFS_File* f);

// The open log file (null: the file sink writes nothing).
void main_log_set_file(PHYSFS_File* f);
PHYSFS_File* main_log_get_file();
// Where the standard-error sink and the recursion notice print (default stderr).
void main_log_set_stderr(FILE* f);
// The application source that "ylog" is fired on (null: no broadcast).
void main_log_set_trigger(YTrigger* t);
