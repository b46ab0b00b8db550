// A fake /proc, /sys and /dev tree that presents the whole machine as one local disk whose file
// system has a persistent UUID, for test machines (containers) whose real disk has none. The
// program reads it through KELVARIN_TEST_DISK_FACTS_ROOT (test builds only).
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export function writeDiskFacts(root, uuid = "e2e-work-volume") {
  const device = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
  mkdirSync(join(root, "proc/self"), { recursive: true });
  mkdirSync(join(root, "sys", device, "sda1"), { recursive: true });
  mkdirSync(join(root, "sys/dev/block"), { recursive: true });
  mkdirSync(join(root, "sys/class/block"), { recursive: true });
  mkdirSync(join(root, "dev/disk/by-uuid"), { recursive: true });
  mkdirSync(join(root, "dev/disk/by-partuuid"), { recursive: true });
  writeFileSync(join(root, "sys", device, "dev"), "8:0\n");
  writeFileSync(join(root, "sys", device, "removable"), "0\n");
  writeFileSync(join(root, "sys", device, "sda1/dev"), "8:1\n");
  writeFileSync(join(root, "sys", device, "sda1/partition"), "1\n");
  symlinkSync(join("../..", device), join(root, "sys/dev/block/8:0"));
  symlinkSync(join("../..", device, "sda1"), join(root, "sys/dev/block/8:1"));
  symlinkSync(join("../..", device), join(root, "sys/class/block/sda"));
  symlinkSync(join("../..", device, "sda1"), join(root, "sys/class/block/sda1"));
  symlinkSync("../../sda1", join(root, "dev/disk/by-uuid", uuid));
  writeFileSync(join(root, "proc/self/mountinfo"), "100 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
  return root;
}
