// A fake /proc, /sys and /dev tree that presents the whole machine as one local disk whose file
// system has a persistent UUID, for test machines (containers) whose real disk has none. The
// program reads it through KELVARIN_TEST_DISK_FACTS_ROOT (test builds only).
import { appendFileSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";

// udev writes a byte it keeps out of link names (space, "/", "\\" …) as \xHH.
function udevLinkName(text) {
  return [...Buffer.from(text, "utf8")]
    .map((byte) => (/[A-Za-z0-9#+\-.:=@_]/.test(String.fromCharCode(byte)) ? String.fromCharCode(byte) : `\\x${byte.toString(16).padStart(2, "0")}`))
    .join("");
}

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

// A removable USB card reader whose first partition (exFAT, its own UUID) is mounted at
// `mountPoint`, beside the disk of `writeDiskFacts`: a folder there is a card of its own disk.
// A second reader at once takes a disk of its own: `{ disk: "sdc", minor: 32, port: "2-3", mountId: 103 }`.
// The card's file system is labelled as a camera labels the cards it formats: by default with the
// mount folder's name (the name a desktop gives the folder); `label: null` leaves it without one.
export function addCardDisk(root, mountPoint, uuid = "e2e-card-volume",
                            { disk = "sdb", minor = 16, port = "2-1", mountId = 101, label = basename(mountPoint) } = {}) {
  const device = `devices/pci0000:00/0000:00:14.0/usb2/${port}/${port}:1.0/host6/target6:0:0/6:0:0:0/block/${disk}`;
  mkdirSync(join(root, "sys", device, `${disk}1`), { recursive: true });
  writeFileSync(join(root, "sys", device, "dev"), `8:${minor}\n`);
  writeFileSync(join(root, "sys", device, "removable"), "1\n");
  writeFileSync(join(root, "sys", device, `${disk}1/dev`), `8:${minor + 1}\n`);
  writeFileSync(join(root, "sys", device, `${disk}1/partition`), "1\n");
  symlinkSync(join("../..", device), join(root, `sys/dev/block/8:${minor}`));
  symlinkSync(join("../..", device, `${disk}1`), join(root, `sys/dev/block/8:${minor + 1}`));
  symlinkSync(join("../..", device), join(root, `sys/class/block/${disk}`));
  symlinkSync(join("../..", device, `${disk}1`), join(root, `sys/class/block/${disk}1`));
  symlinkSync(`../../${disk}1`, join(root, "dev/disk/by-uuid", uuid));
  if (label) {
    mkdirSync(join(root, "dev/disk/by-label"), { recursive: true });
    symlinkSync(`../../${disk}1`, join(root, "dev/disk/by-label", udevLinkName(label)));
  }
  appendFileSync(join(root, "proc/self/mountinfo"), `${mountId} 100 8:${minor + 1} / ${mountPoint} rw,relatime - exfat /dev/${disk}1 rw\n`);
  return root;
}

// The folder the program watches for cards ("media" in `scratch`) with the card `label` in it on a
// reader of its own (`addCardDisk`), beside the work disk of `writeDiskFacts`; the card's folder
// is the journey's to make or move in. Answers the places and the seams that show them to the
// program; more disks can be added to `facts`.
export function cardReader(scratch, label = "A001") {
  const media = join(scratch, "media");
  const card = join(media, label);
  mkdirSync(media, { recursive: true });
  const facts = addCardDisk(writeDiskFacts(join(scratch, "facts")), card);
  return { media, card, facts, seams: { KELVARIN_TEST_DISK_FACTS_ROOT: facts, KELVARIN_TEST_MEDIA_ROOTS: media } };
}

// A second fixed disk on USB (ext4, its own UUID) mounted at `mountPoint`: an archive disk apart
// from the work disk of `writeDiskFacts`.
export function addArchiveDisk(root, mountPoint, uuid = "e2e-archive-volume") {
  const device = "devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdd";
  mkdirSync(join(root, "sys", device, "sdd1"), { recursive: true });
  writeFileSync(join(root, "sys", device, "dev"), "8:48\n");
  writeFileSync(join(root, "sys", device, "removable"), "0\n");
  writeFileSync(join(root, "sys", device, "sdd1/dev"), "8:49\n");
  writeFileSync(join(root, "sys", device, "sdd1/partition"), "1\n");
  symlinkSync(join("../..", device), join(root, "sys/dev/block/8:48"));
  symlinkSync(join("../..", device, "sdd1"), join(root, "sys/dev/block/8:49"));
  symlinkSync(join("../..", device), join(root, "sys/class/block/sdd"));
  symlinkSync(join("../..", device, "sdd1"), join(root, "sys/class/block/sdd1"));
  symlinkSync("../../sdd1", join(root, "dev/disk/by-uuid", uuid));
  appendFileSync(join(root, "proc/self/mountinfo"), `102 100 8:49 / ${mountPoint} rw,relatime - ext4 /dev/sdd1 rw\n`);
  return root;
}
