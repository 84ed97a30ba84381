#pragma once

// Runner folders and scripted runners for the local AI tests: a scripted runner is a small shell
// script standing in for llama.cpp where the real runner cannot show a case (a child that ignores
// termination, floods a pipe, or prints a chosen answer).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/generation/runner_pins.h"
#include "core/generation/runner_runtime.h"

namespace clipwise::test_support {

void write_bytes(const std::filesystem::path& path, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& path);
// Writes "#!/bin/sh\n" + body and makes it executable.
void write_script(const std::filesystem::path& path, const std::string& body);

// The files of `folder` named in `names` as a manifest (sizes and digests as they are now).
generation::RunnerManifest manifest_of(const std::filesystem::path& folder,
                                       const std::vector<std::string>& names);

// Pins for test runner folders: made-up archive digests (valid form), the tag of the program,
// manifests to be filled by the test.
generation::RunnerPins test_pins();

// Fills `folder` with a runner (a script printing `script_body`'s output), a library and the
// licence file, and sets the manifest of `runner_type` in `pins` to exactly those files.
void make_runner_folder(const std::filesystem::path& folder, std::string_view runner_type,
                        generation::RunnerPins& pins,
                        const std::string& script_body = "echo ready\n");

// A runner environment over the given folders, with a switchable GPU answer.
generation::RunnerEnvironment test_environment(const generation::RunnerPins& pins,
                                               const std::filesystem::path& resource_dir,
                                               const std::filesystem::path& user_data_dir,
                                               bool gpu_present = false);

}  // namespace clipwise::test_support
