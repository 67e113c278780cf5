// The two run modes, each a fixed list of stages.
#pragma once

void run_boot();
void run_shutdown(const char *action);
