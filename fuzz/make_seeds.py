#!/usr/bin/env python3
"""Seed corpora of the fuzz targets, made from the shared test images and carving samples and
from small volumes built here with mkntfs, mkfs.fat, mkfs.exfat, mtools and sfdisk. Nothing of
it is kept in the repository: the corpora are made in a build folder.

    make_seeds.py OUT_DIR [SHARED_TESTDATA_DIR] [SOURCE_DIR]

OUT_DIR/<target>/ gets the seeds of each target. Missing tools or images only mean fewer
seeds; every target gets at least one seed.
"""
import gzip
import hashlib
import lzma
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

out_dir = sys.argv[1]
shared = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "..", "shared", "testdata")
source = sys.argv[3] if len(sys.argv) > 3 else os.path.join(os.path.dirname(__file__), "..")
fs_dir = os.path.join(shared, "fs")
carving_dir = os.path.join(shared, "carving")
work = tempfile.mkdtemp(prefix="rekvora-seeds-")
counts = {}


def seed(target, data, name=None):
    if not data:
        return
    d = os.path.join(out_dir, target)
    os.makedirs(d, exist_ok=True)
    name = name or hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
    counts[target] = counts.get(target, 0) + 1


def gz_head(path, n):
    try:
        with gzip.open(path, "rb") as f:
            return f.read(n)
    except OSError:
        return b""


def gz_range(path, start, n):
    try:
        with gzip.open(path, "rb") as f:
            f.seek(start)
            return f.read(n)
    except OSError:
        return b""


def tar_members(path, opener_mode):
    """(name, fileobj) of each regular member, streamed."""
    try:
        with tarfile.open(path, opener_mode) as t:
            for m in t:
                if m.isfile():
                    yield m.name, t.extractfile(m)
    except (OSError, tarfile.TarError, lzma.LZMAError):
        return


def run(*cmd, **kw):
    try:
        return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, **kw).returncode == 0
    except (OSError, subprocess.CalledProcessError):
        return False


def image(name, size):
    p = os.path.join(work, name)
    with open(p, "wb") as f:
        f.truncate(size)
    return p


def read(p):
    with open(p, "rb") as f:
        return f.read()


def sectors_matching(data, step, pred, limit):
    found = []
    for off in range(0, len(data) - step + 1, step):
        if pred(data[off:off + step]):
            found.append(data[off:off + step])
            if len(found) >= limit:
                break
    return found


files = {
    "a.txt": b"hello, world\n" * 3,
    "big.bin": bytes(range(256)) * 64,
    "gone.txt": b"deleted text " * 100,
    "Long File Name With Spaces.doc": b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(2000),
}
for name, data in files.items():
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)

# ---- Small volumes made here ---------------------------------------------------------------
volumes = {}
ntfs = image("ntfs.img", 2 << 20)
if run("mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "512", "-H", "0", "-S", "0", "-L", "SEED", ntfs):
    for name in files:
        run("ntfscp", "-f", ntfs, os.path.join(work, name), name)
    volumes["ntfs"] = read(ntfs)

for bits, size in (("12", 512 << 10), ("16", 4200 << 10), ("32", 34 << 20)):
    p = image("fat%s.img" % bits, size)
    extra = ["-s", "1"]
    if run("mkfs.fat", "-F", bits, "-n", "SEED", *extra, p):
        run("mmd", "-i", p, "::dir")
        run("mmd", "-i", p, "::dir/sub")
        for name in files:
            run("mcopy", "-i", p, os.path.join(work, name), "::dir/" + name)
            run("mcopy", "-i", p, os.path.join(work, name), "::" + name)
        run("mdel", "-i", p, "::gone.txt")
        run("mdel", "-i", p, "::dir/gone.txt")
        data = read(p)
        if bits == "32":
            data = data[:2 << 20]  # the boot region, both FATs' heads and the first clusters
        volumes["fat" + bits] = data

exfat = image("exfat.img", 1 << 20)
if run("mkfs.exfat", "-b", "4K", "-c", "4K", "-L", "SEED", exfat):
    volumes["exfat"] = read(exfat)

# Shared images: the heads that hold a whole small volume's metadata.
fat12 = gz_head(os.path.join(fs_dir, "fat12.raw.gz"), 1 << 20)
exfat_win = gz_head(os.path.join(fs_dir, "exfat_win.raw.gz"), 2 << 20)
fat_dd = gz_head(os.path.join(fs_dir, "fat_deleted_dir.raw.gz"), 2 << 20)
gpt = gz_head(os.path.join(fs_dir, "gpt-512-3p.raw.gz"), 1 << 20)
attrlist = gz_head(os.path.join(fs_dir, "ntfs3_attrlist.raw.gz"), 8 << 20)

for key in ("ntfs",):
    if key in volumes:
        seed("ntfs_volume", volumes[key], "mkntfs")
for key in ("fat12", "fat16", "fat32"):
    if key in volumes:
        seed("fat_volume", volumes[key], "mkfs-" + key)
        seed("fat_boot", volumes[key][:64 << 10], "mkfs-" + key)
seed("fat_volume", fat12, "shared-fat12")
seed("fat_boot", fat12[:64 << 10], "shared-fat12")
seed("fat_boot", fat_dd[:64 << 10], "shared-fat-deleted-dir")
if "exfat" in volumes:
    seed("exfat_volume", volumes["exfat"], "mkfs-exfat")
seed("exfat_volume", exfat_win[:1 << 20], "shared-exfat-head")

# ---- NTFS records, index blocks, $LogFile pages ---------------------------------------------
ntfs_sources = [volumes.get("ntfs", b""), attrlist]
for src in ntfs_sources:
    recs = sectors_matching(src, 1024, lambda b: b[:4] == b"FILE", 400)
    # Distinct shapes: keep records with different attribute-type sequences.
    seen = set()
    for r in recs:
        key = (r[0x16:0x18], len(r.rstrip(b"\0")) // 64)
        if key in seen:
            continue
        seen.add(key)
        seed("ntfs_record", r)
    for blk in sectors_matching(src, 4096, lambda b: b[:4] in (b"INDX", b"RSTR", b"RCRD"), 6):
        seed("ntfs_record", blk)
    # A FILE record followed by the records after it (attribute lists name them).
    if recs:
        idx = src.find(recs[0])
        seed("ntfs_record", src[idx:idx + 32 * 1024])

# ---- FAT directory clusters -------------------------------------------------------------------
for key, data in list(volumes.items()) + [("shared-fat12", fat12), ("shared-fat-dd", fat_dd)]:
    if not key.startswith(("fat", "shared-fat")):
        continue
    dirs = sectors_matching(data, 512, lambda b: b[:11] in (b".          ",) or (b[11] in (0x08, 0x10, 0x20, 0x0F) and b[0] not in (0, 0xF6)), 64)
    for mode in range(4):
        seed("fat_dir", bytes([mode]) + b"".join(dirs[:16]))

# ---- Partition tables and dynamic disks ------------------------------------------------------
seed("partition_table", gpt[:20 << 10], "shared-gpt")
# lvm_metadata: the text of a volume group with a linear, a striped and a thin LV.
seed("lvm_metadata", b"""contents = "Text Format Volume Group"
version = 1
vg0 {
	id = "CRlorR-hTex-2crv-cIag-Gknj-aU1T-7zMJDS"
	seqno = 2
	status = ["RESIZEABLE", "READ", "WRITE"]
	extent_size = 8
	physical_volumes {
		pv0 {
			id = "AAAAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAAAA"
			pe_start = 4
			pe_count = 6
		}
		pv1 {
			id = "BBBBBB-BBBB-BBBB-BBBB-BBBB-BBBB-BBBBBB"
			pe_start = 6
			pe_count = 6
		}
	}
	logical_volumes {
		lin {
			segment_count = 2
			segment1 {
				start_extent = 0
				extent_count = 2
				type = "striped"
				stripe_count = 1
				stripes = ["pv0", 0]
			}
			segment2 {
				start_extent = 2
				extent_count = 2
				type = "striped"
				stripe_count = 1
				stripes = ["pv1", 0]
			}
		}
		str {
			segment_count = 1
			segment1 {
				start_extent = 0
				extent_count = 4
				type = "striped"
				stripe_count = 2
				stripe_size = 2
				stripes = ["pv0", 2, "pv1", 2]
			}
		}
		pool {
			segment_count = 1
			segment1 {
				start_extent = 0
				extent_count = 1
				type = "thin-pool"
			}
		}
	}
}
""", "linear-striped-thin")

# gpt_table: a flags byte, the header's 512 bytes, the entry array (fuzz/gpt_table.cpp).
if len(gpt) >= 34 * 512:
    for flags in (0, 1, 3, 11):
        seed("gpt_table", bytes([flags]) + gpt[512:1024] + gpt[1024:34 * 512], "shared-gpt-%d" % flags)
for name, f in tar_members(os.path.join(fs_dir, "mbr-win-512.raw.tgz"), "r|gz"):
    seed("partition_table", f.read(20 << 10), "shared-mbr")
    break
disk = image("mbr-ext.img", 128 << 10)
layout = "label: dos\nstart=2, size=30, type=7\nstart=40, size=200, type=5\nstart=42, size=20, type=b\nstart=70, size=20, type=6\nstart=100, size=20, type=7\n"
if run("sfdisk", "-q", "--no-reread", "--no-tell-kernel", disk, input=layout.encode()):
    data = bytearray(read(disk))
    if "fat12" in volumes:
        data[42 * 512:43 * 512] = volumes["fat12"][:512]
    if "ntfs" in volumes:
        data[2 * 512:3 * 512] = volumes["ntfs"][:512]
    seed("partition_table", bytes(data), "sfdisk-extended")
for key, data in volumes.items():
    seed("partition_table", data[:4096], "superfloppy-" + key)

ldm_first = None
for name, f in tar_members(os.path.join(shared, "ldm", "ldm-2003r2.tar.xz"), "r|xz"):
    data = f.read()
    seed("partition_table", data[:20 << 10], "ldm-" + os.path.basename(name))
    # A compact dynamic disk: sector 0 and the PRIVHEAD as they are, the database moved to
    # sector 8 (the PRIVHEAD's config start rewritten to match).
    for where in (6 * 512, len(data) - 512, 2081 * 512):
        if data[where:where + 8] == b"PRIVHEAD":
            head = bytearray(data[where:where + 512])
            config = int.from_bytes(head[0x12B:0x133], "big")
            area = data[config * 512:(config + 2048) * 512]
            # The database ends after its last VBLK that carries anything (the rest are empty slots).
            last = -1
            at = area.find(b"VBLK")
            while at >= 0:
                if any(area[at + 0x10:at + 128]):
                    last = at
                at = area.find(b"VBLK", at + 128)
            if last < 0:
                break
            area = area[:(last // 512 + 1) * 512]
            head[0x12B:0x133] = (8).to_bytes(8, "big")
            compact = bytearray(data[:512]) + bytes(5 * 512) + head + bytes(512) + area
            seed("ldm", bytes(compact), "compact-" + os.path.basename(name))
            break

# ---- Scanners: whole small devices --------------------------------------------------------------
for key, data in volumes.items():
    if key.startswith("ntfs"):
        seed("ntfs_scan", data, "mkntfs")
    if key.startswith("fat"):
        seed("fat_scan", data[:256 << 10], "mkfs-" + key)
seed("fat_scan", fat12[:256 << 10], "shared-fat12")
seed("ntfs_scan", attrlist[:256 << 10], "shared-ntfs-head")
if "exfat" in volumes:
    seed("fat_scan", volumes["exfat"][:256 << 10], "mkfs-exfat")

# ---- Carving: sample heads, and a device of several of them --------------------------------------
heads = []
if os.path.isdir(carving_dir):
    for name in sorted(os.listdir(carving_dir)):
        p = os.path.join(carving_dir, name)
        if not os.path.isfile(p) or name.endswith((".tsv", ".md")):
            continue
        data = read(p)[:64 << 10]
        heads.append(data)
        for g in ("multimedia", "graphics", "documents", "archives", "email", "databases"):
            seed("raw_carve_" + g, data, name)
raw_device = bytearray()
for h in heads[:12]:
    raw_device += h[:16 << 10]
    raw_device += bytes((-len(raw_device)) % 512)
seed("raw_scan", bytes(raw_device), "sample-heads")

# ---- ext2/3/4 volumes, inodes, folder blocks, journals ------------------------------------------
ext_stage = os.path.join(work, "ext-stage")
os.makedirs(os.path.join(ext_stage, "dir", "sub"), exist_ok=True)
for i in range(40):
    with open(os.path.join(ext_stage, "dir", "f%02d.txt" % i), "wb") as f:
        f.write(b"seed file %d\n" % i * (i + 1))
with open(os.path.join(ext_stage, "big.bin"), "wb") as f:
    f.write(bytes(range(256)) * 600)
os.symlink("dir/f01.txt", os.path.join(ext_stage, "link"))
for name, opts in (("ext2", ["-t", "ext2"]), ("ext4", ["-t", "ext4", "-O", "inline_data"]), ("ext3", ["-t", "ext3"])):
    p = image(name + ".img", 4 << 20)
    if run("mke2fs", "-q", "-F", "-b", "1024", "-d", ext_stage, *opts, p):
        data = read(p)
        seed("ext_superblock", data[:64 << 10], "mkfs-" + name)
        seed("ext_journal", data, "mkfs-" + name)
        for at in range(0, len(data), 1024):
            block = data[at:at + 1024]
            if block[4:6] == b"\x0c\x00" and block[8:10] == b".\x00" and block[16:18] != b"\x00\x00":
                seed("ext_dir", b"\x00" + block, "%s-dir-%d" % (name, at // 1024))
inode = bytearray(256)
inode[0:2] = (0x81A4).to_bytes(2, "little")
inode[4:8] = (3000).to_bytes(4, "little")
inode[26:28] = (1).to_bytes(2, "little")
inode[32:36] = (0x80000).to_bytes(4, "little")
inode[40:52] = bytes.fromhex("0af3010004000100") + bytes(4)  # extent header: 1 entry, depth 1
inode[52:64] = (0).to_bytes(4, "little") + (16).to_bytes(4, "little") + bytes(4)  # index -> block 16
tree = bytearray(1024)
tree[0:12] = bytes.fromhex("0af30200540000000000") + bytes(2)  # leaf: 2 entries, depth 0
tree[12:24] = (0).to_bytes(4, "little") + (2).to_bytes(2, "little") + bytes(2) + (20).to_bytes(4, "little")
tree[24:36] = (4).to_bytes(4, "little") + (1).to_bytes(2, "little") + bytes(2) + (30).to_bytes(4, "little")
seed("ext_inode", bytes(inode) + bytes(tree), "extent-depth-1")

# ---- LZNT1 chunks ------------------------------------------------------------------------------
def chunk(data_bytes):
    """A chunk header (compressed flag, length - 3) before `data_bytes`."""
    n = len(data_bytes) + 2 - 3
    return (0xB000 | n).to_bytes(2, "little") + data_bytes

seed("lznt1", chunk(bytes([0x02]) + b"a" + (4095 - 1 - 3).to_bytes(2, "little")), "run-of-a")
seed("lznt1", chunk(bytes([0x00]) + b"abcdefgh" + bytes([0x02]) + b"q" + (0x1003).to_bytes(2, "little")), "back-ref")
seed("lznt1", (0x3000 | 4095).to_bytes(2, "little") + bytes(range(256)) * 16, "stored")

# ---- Translation documents -----------------------------------------------------------------------
lang = os.path.join(source, "resources", "lang")
if os.path.isdir(lang):
    for name in sorted(os.listdir(lang)):
        seed("translation_doc", read(os.path.join(lang, name))[:64 << 10], name)

# Every target gets at least one seed, even without any of the tools and images above.
for t in ("partition_table", "gpt_table", "lvm_metadata", "ldm", "ntfs_record", "ntfs_volume", "lznt1", "fat_boot", "fat_dir", "fat_volume",
          "exfat_volume", "ntfs_scan", "fat_scan", "raw_scan", "raw_carve_multimedia", "raw_carve_graphics",
          "raw_carve_documents", "raw_carve_archives", "raw_carve_email", "raw_carve_databases", "translation_doc",
          "ext_superblock", "ext_inode", "ext_dir", "ext_journal"):
    if counts.get(t, 0) == 0:
        seed(t, bytes(512), "zeros")

shutil.rmtree(work, ignore_errors=True)
for t in sorted(counts):
    print("%-22s %d seeds" % (t, counts[t]))
