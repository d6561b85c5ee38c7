/* durable_merge: the least a program can do to put ADD TEXT ADD in OUT's
 * place durably, as the yardstick for the typical run:
 *   durable_merge ADD TEXT OUT        (OUT in the current directory)
 * The three inputs are written one after the other to a new file beside OUT
 * (DURABLE.TMP, made exclusively), which is made durable (fsync), renamed
 * over OUT, and the directory is made durable (fsync) so that the rename
 * survives a crash too. That is the durability tackon promises for
 * the text file, without any of the door's work or the merge's fields, so a
 * typical run's ratio to it is what the door and the merge cost on top.
 * Written in C and linked static so that its own start is as small as a
 * program's start gets. Exit status 0 when OUT holds the new bytes, 1 with
 * a message on standard error otherwise. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kBufferSize = 64 * 1024 };

/* The new version is built under a fixed name in the current directory, as
 * tackon builds TACKON.TMP there. */
static const char kNewName[] = "DURABLE.TMP";

static char buffer[kBufferSize];

static int Fail(const char* what, const char* name) {
  (void)fprintf(stderr, "durable_merge: %s %s: %s\n", what, name, strerror(errno));
  return 1;
}

/* Every byte of the file named, appended to out. */
static int Append(int out, const char* name) {
  const int in = open(name, O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail("cannot open", name);
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      (void)close(in);
      return Fail("cannot read", name);
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer + done, (size_t)(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        (void)close(in);
        return Fail("cannot write the copy of", name);
      }
      done += put;
    }
  }
  return close(in) == 0 ? 0 : Fail("cannot close", name);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    (void)fprintf(stderr, "usage: durable_merge ADD TEXT OUT\n");
    return 1;
  }
  const char* add = argv[1];
  const char* text = argv[2];
  const char* outName = argv[3];
  if (strchr(outName, '/') != NULL) {
    errno = EINVAL;
    return Fail("OUT must be a name in the current directory:", outName);
  }
  const char* newName = kNewName;
  const char* dirName = ".";

  const int out = open(newName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return Fail("cannot create", newName);
  if (Append(out, add) != 0 || Append(out, text) != 0 || Append(out, add) != 0) {
    (void)close(out);
    (void)unlink(newName);
    return 1;
  }
  if (fsync(out) != 0) {
    (void)close(out);
    (void)unlink(newName);
    return Fail("cannot make durable", newName);
  }
  if (close(out) != 0) {
    (void)unlink(newName);
    return Fail("cannot close", newName);
  }
  if (rename(newName, outName) != 0) {
    (void)unlink(newName);
    return Fail("cannot rename over", outName);
  }
  const int dir = open(dirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Fail("cannot open the directory", dirName);
  if (fsync(dir) != 0) {
    (void)close(dir);
    return Fail("cannot make durable the directory", dirName);
  }
  return close(dir) == 0 ? 0 : Fail("cannot close the directory", dirName);
}
