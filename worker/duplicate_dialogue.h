// The command lines and checks of the duplicate resolution dialogue, apart from its screens.
#pragma once

#include <string>
#include <string_view>

namespace qvb::worker {

// "erase NAME": the name as listed, its blank-padded extension field included; the interpreter
// ends an argument at a blank, so "README.   " erases README.
std::string erase_command(std::string_view name);
// "rename NAME NEW": one blank between; an empty new name still leaves the trailing blank.
std::string rename_command(std::string_view name, std::string_view new_name);
// A typed new name must not redirect or pipe the rename's output: with ">" in it the command
// would create or overwrite a file that nobody chose.
bool is_safe_new_name(std::string_view new_name);

}  // namespace qvb::worker
