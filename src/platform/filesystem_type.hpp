#pragma once
// The name of the file system a descriptor lives on, as the publish-strategy and protocol rules
// name them ("ext4", "exfat", "msdos", "cifs" …).

#include "result.hpp"

#include <string>

namespace kelvarin::platform {

Result<std::string> filesystem_type_name(int fd);
// For a magic number fstatfs reported; unknown ones read as "unknown-0x<hex>".
std::string filesystem_type_name_for_magic(unsigned long magic);
// SMB mounts: the Linux kernel client reports "cifs" or "smb2"; the mount table also says "smb3".
bool is_smb_type_name(std::string_view name);

}  // namespace kelvarin::platform
