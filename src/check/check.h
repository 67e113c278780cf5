// The configuration checker: reads an image tree's /etc/rc.conf, /etc/sv, /etc/hostname and
// /etc/inittab with rc's own parser and path rules, and says what rc will do with them.
#pragma once

#include "check/elf.h"
#include "check/findings.h"

// Checks the tree rooted at dir and writes the findings, then what rc will do, to out; the
// machine of its programs is `machine` when known, else learnt from the tree. Returns the
// exit status: 0 without errors, 1 with errors, 2 when the tree could not be checked.
[[nodiscard]] int check_tree(const char *dir, const elf_machine &machine, text_out &out);
