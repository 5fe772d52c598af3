/* A FUSE file system that serves one image file read-only as MOUNTPOINT/image and answers EIO
 * for chosen sector ranges, so that the program's real read path (open, pread, retries) meets
 * unreadable sectors as it would on a failing disk.
 *
 *   badsectors_fs IMAGE MOUNTPOINT FIRST-LAST[,FIRST-LAST...] [FUSE options, e.g. -f]
 *
 * Sectors are 512 bytes, ranges inclusive. Reads go through without the page cache (direct
 * I/O), so every read the program makes arrives here with its own offset and length: a read
 * that begins in a bad range fails with EIO, one that reaches a bad range is shortened to end
 * before it. Writes, truncation and every other change are refused (EROFS); the number of
 * refused changes and of failed reads is MOUNTPOINT/stats ("eio_reads N", "refused_changes N").
 * With BADSECTORS_READ_DELAY_US set, every read of the image first waits that many
 * microseconds for each 64 KiB it asks for: a slow disk, for tests that must stop a long read
 * part-way.
 */
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct range {
    uint64_t first, last;
};

static int image_fd = -1;
static off_t image_size;
static struct range ranges[64];
static int range_count;
static unsigned long eio_reads, refused_changes;
static unsigned long read_delay_us;

static const char kImage[] = "/image";
static const char kStats[] = "/stats";

/* The first bad sector in [first, last], or UINT64_MAX. */
static uint64_t first_bad(uint64_t first, uint64_t last) {
    uint64_t found = UINT64_MAX;
    for (int i = 0; i < range_count; ++i) {
        if (ranges[i].last < first || ranges[i].first > last) {
            continue;
        }
        uint64_t b = ranges[i].first > first ? ranges[i].first : first;
        if (b < found) {
            found = b;
        }
    }
    return found;
}

static int stats_text(char* buf, size_t size) {
    return snprintf(buf, size, "eio_reads %lu\nrefused_changes %lu\n", eio_reads, refused_changes);
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    memset(st, 0, sizeof(*st));
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
    } else if (strcmp(path, kImage) == 0) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = image_size;
    } else if (strcmp(path, kStats) == 0) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = 4096; /* read with direct I/O: the text ends where the read returns 0 */
    } else {
        return -ENOENT;
    }
    return 0;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, kImage + 1, NULL, 0, 0);
    fill(buf, kStats + 1, NULL, 0, 0);
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
    if (strcmp(path, kImage) != 0 && strcmp(path, kStats) != 0) {
        return -ENOENT;
    }
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        __atomic_add_fetch(&refused_changes, 1, __ATOMIC_RELAXED);
        return -EROFS;
    }
    fi->direct_io = 1;
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)fi;
    if (strcmp(path, kStats) == 0) {
        char text[128];
        int n = stats_text(text, sizeof(text));
        if (offset >= n) {
            return 0;
        }
        size_t take = (size_t)(n - offset) < size ? (size_t)(n - offset) : size;
        memcpy(buf, text + offset, take);
        return (int)take;
    }
    if (offset >= image_size || size == 0) {
        return 0;
    }
    if (read_delay_us != 0) {
        usleep((useconds_t)(read_delay_us * ((size + 65535) / 65536)));
    }
    if ((off_t)size > image_size - offset) {
        size = (size_t)(image_size - offset);
    }
    uint64_t bad = first_bad((uint64_t)offset / 512, ((uint64_t)offset + size - 1) / 512);
    if (bad != UINT64_MAX) {
        uint64_t bad_byte = bad * 512;
        if (bad_byte <= (uint64_t)offset) {
            __atomic_add_fetch(&eio_reads, 1, __ATOMIC_RELAXED);
            return -EIO;
        }
        size = (size_t)(bad_byte - (uint64_t)offset);
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(image_fd, buf + done, size - done, offset + (off_t)done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        if (n == 0) {
            break;
        }
        done += (size_t)n;
    }
    return (int)done;
}

static int refuse(void) {
    __atomic_add_fetch(&refused_changes, 1, __ATOMIC_RELAXED);
    return -EROFS;
}
static int fs_write(const char* p, const char* b, size_t s, off_t o, struct fuse_file_info* fi) {
    (void)p, (void)b, (void)s, (void)o, (void)fi;
    return refuse();
}
static int fs_truncate(const char* p, off_t s, struct fuse_file_info* fi) {
    (void)p, (void)s, (void)fi;
    return refuse();
}
static int fs_create(const char* p, mode_t m, struct fuse_file_info* fi) {
    (void)p, (void)m, (void)fi;
    return refuse();
}
static int fs_unlink(const char* p) {
    (void)p;
    return refuse();
}
static int fs_chmod(const char* p, mode_t m, struct fuse_file_info* fi) {
    (void)p, (void)m, (void)fi;
    return refuse();
}

static const struct fuse_operations ops = {
    .getattr = fs_getattr,
    .unlink = fs_unlink,
    .chmod = fs_chmod,
    .truncate = fs_truncate,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .readdir = fs_readdir,
    .create = fs_create,
};

static int parse_ranges(const char* text) {
    const char* p = text;
    while (*p != '\0') {
        char* end = NULL;
        unsigned long long first = strtoull(p, &end, 10);
        unsigned long long last = first;
        if (end == p) {
            return -1;
        }
        if (*end == '-') {
            p = end + 1;
            last = strtoull(p, &end, 10);
            if (end == p) {
                return -1;
            }
        }
        if (last < first || range_count == (int)(sizeof(ranges) / sizeof(ranges[0]))) {
            return -1;
        }
        ranges[range_count].first = first;
        ranges[range_count].last = last;
        ++range_count;
        p = end;
        if (*p == ',') {
            ++p;
        } else if (*p != '\0') {
            return -1;
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s IMAGE MOUNTPOINT FIRST-LAST[,FIRST-LAST...] [FUSE options]\n", argv[0]);
        return 2;
    }
    image_fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (image_fd < 0) {
        perror(argv[1]);
        return 1;
    }
    struct stat st;
    if (fstat(image_fd, &st) != 0) {
        perror(argv[1]);
        return 1;
    }
    image_size = st.st_size;
    const char* delay = getenv("BADSECTORS_READ_DELAY_US");
    if (delay != NULL && *delay != '\0') {
        read_delay_us = strtoul(delay, NULL, 10);
        if (read_delay_us > 1000000) {
            read_delay_us = 1000000;
        }
    }
    if (strcmp(argv[3], "none") != 0 && parse_ranges(argv[3]) != 0) {
        fprintf(stderr, "bad sector ranges: %s\n", argv[3]);
        return 2;
    }
    /* fuse_main gets: program, mount point, the remaining options. */
    char** args = calloc((size_t)argc, sizeof(char*));
    int n = 0;
    args[n++] = argv[0];
    args[n++] = argv[2];
    for (int i = 4; i < argc; ++i) {
        args[n++] = argv[i];
    }
    int rc = fuse_main(n, args, &ops, NULL);
    free(args);
    return rc;
}
