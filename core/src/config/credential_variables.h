#pragma once

// The environment variables of this process that a Store credential was imported from. An import
// copies the value into the keyring but the variable keeps it, and every child inherits this
// process's environment; so runs meant to see no credential (the contained spec runs and their
// probes) remove these names. The names are kept for the life of the process, whatever happens
// to the connection since: the value stays in the environment all the same.
//
// Threads: any thread; one process-wide record behind a mutex.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::config::credential_variables {

void record(std::string_view name);

// Every name recorded so far, sorted in byte order without duplicates.
std::vector<std::string> names();

}  // namespace tarnwick::config::credential_variables
