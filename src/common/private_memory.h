#pragma once
// The API key lives in this process's memory: a crash must not write it into a core file,
// and other programs of the same user must not read it through a debugger's access.

namespace sonavel {

// Turns core dumps off for this process (and what it starts) and, where the system has it,
// marks the process not dumpable, as key agents do. Best effort: a refusal changes nothing.
void keep_memory_private();

}  // namespace sonavel
