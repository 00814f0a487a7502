"""Files written whole or not at all.

A file is written under a temporary name in its own folder (so on the same
file system), flushed to disk, then renamed over the destination with
os.replace, which is atomic on POSIX and Windows: a reader sees the old file
or the new one, never a part.  On any failure (an exception, Ctrl-C) the
temporary is removed and the previous file is left as it was.

Links are written through, as ``open(path, "w")`` would:

- a symbolic link is resolved first, and the temporary is made beside the
  file it points to, which is replaced; the link stays as it was;
- a file with several hard links cannot be replaced by a rename without
  cutting it from its other names (they would keep the old content).  Its
  new content is written whole to a temporary file and synced first, then
  copied into the file itself, so every name sees it: the one write that is
  not atomic, but a failure while the content is made (an exception, Ctrl-C,
  a full disk) still leaves the file as it was.

A temporary's name carries its writer's host and process id,
``.<name>.<host>-<pid>-<random>.tmp``.  A writer killed outright (SIGKILL, a
power cut) leaves it behind; the next write of the same name removes those
of writers on this host that no longer run, and those of other hosts (or
without a writer's id, from older versions) that are more than a day old.
"""
import contextlib
import os
import re
import secrets
import shutil
import socket
import time
import zlib

_WRITE_MODES = {"w", "wb", "wt", "x", "xb", "xt", "w+", "wb+", "w+b", "wt+", "w+t"}
# a temporary of another host (whose processes cannot be seen from here), or
# one without a writer's id, is stale once this old (s)
_FOREIGN_STALE_AGE = 86400.0
_HOST = f"{zlib.crc32(socket.gethostname().encode()) & 0xFFFF:04x}"


def _umask():
    """The process's umask, read without changing it where the system tells it."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    mask = os.umask(0o022)  # elsewhere: set and restore
    os.umask(mask)
    return mask


def _mode_for(path):
    """Permission bits the destination keeps (its own if it exists, else those
    an ordinary open would give), since a temporary file is created 0600."""
    try:
        return os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        return 0o666 & ~_umask()


def _fsync_folder(folder):
    """Makes the rename itself durable (POSIX; a no-op where folders cannot be opened)."""
    try:
        fd = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _remove(name):
    with contextlib.suppress(FileNotFoundError):
        os.unlink(name)


def _split(path):
    """(real path, its folder, its name): symbolic links resolved, so that the
    file they point to is written."""
    given = os.path.abspath(os.fspath(path))
    if not os.path.split(given)[1]:
        raise ValueError(f"path: {given!r} names a folder, not a file")
    path = os.path.realpath(given)
    folder, base = os.path.split(path)
    if os.path.isdir(path):
        raise IsADirectoryError(f"{given}: is a folder")
    return path, folder, base


def _hard_linked(path):
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return False
    return st.st_nlink > 1 and os.path.isfile(path)


def _temporary_name(folder, base, suffix):
    return os.path.join(folder, f".{base}.{_HOST}-{os.getpid()}-{secrets.token_hex(4)}.tmp{suffix}")


def _running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except (PermissionError, OSError):  # someone else's process: alive
        return True
    return True


def remove_stale_temporaries(path):
    """Removes the temporaries of `path`'s earlier writers that were killed
    before they could (see the module's notes); returns their names."""
    path, folder, base = _split(path)
    pattern = re.compile(rf"\.{re.escape(base)}\.(?:([0-9a-f]{{4}})-(\d+)-[0-9a-f]+|[a-z0-9_]{{8}})\.tmp(\.\w+)*")
    removed = []
    try:
        names = os.listdir(folder)
    except OSError:
        return removed
    now = time.time()
    for name in names:
        m = pattern.fullmatch(name)
        if m is None:
            continue
        host, pid = m.group(1), m.group(2)
        full = os.path.join(folder, name)
        try:
            if host == _HOST:
                stale = int(pid) != os.getpid() and not _running(int(pid))
            else:
                stale = now - os.lstat(full).st_mtime > _FOREIGN_STALE_AGE
            if stale and not os.path.isdir(full):
                os.unlink(full)
                removed.append(name)
        except OSError:  # gone meanwhile, or not ours to remove
            continue
    return removed


def _install(tmp, path, folder):
    """Puts the complete, synced file `tmp` at `path`: renamed over it, or,
    for a file with other hard links, copied into it."""
    if _hard_linked(path):
        with open(tmp, "rb") as src, open(path, "r+b") as dst:
            shutil.copyfileobj(src, dst)
            dst.truncate()
            dst.flush()
            os.fsync(dst.fileno())
        _remove(tmp)
        return
    os.replace(tmp, path)
    _fsync_folder(folder)


@contextlib.contextmanager
def atomic_write(path, mode="w", **open_kw):
    """Opens a temporary file beside `path` for writing (`mode` "w", "wb" or
    "x"/"xb": fail if `path` exists) and yields it; on leaving the block
    without an exception the file is flushed, synced and renamed to `path`,
    else removed.  `open_kw` go to open (encoding, newline, ...)."""
    if mode not in _WRITE_MODES:
        raise ValueError(f"mode: must be a write mode ({', '.join(sorted(_WRITE_MODES))}), got {mode!r}")
    path, folder, base = _split(path)
    exclusive = "x" in mode
    if exclusive and os.path.exists(path):
        raise FileExistsError(f"{path}: exists")
    remove_stale_temporaries(path)
    permissions = _mode_for(path)
    name = _temporary_name(folder, base, "")
    # created private (0600) and new: a name another writer holds is never shared
    flags = os.O_CREAT | os.O_EXCL | (os.O_RDWR if "+" in mode else os.O_WRONLY) | getattr(os, "O_BINARY", 0)
    fd = os.open(name, flags, 0o600)
    try:
        f = os.fdopen(fd, mode.replace("x", "w"), **open_kw)
    except BaseException:
        os.close(fd)
        _remove(name)
        raise
    try:
        yield f
        f.flush()
        os.fsync(f.fileno())
        f.close()
        os.chmod(name, permissions)
        if exclusive and os.path.exists(path):
            raise FileExistsError(f"{path}: exists")
        _install(name, path, folder)
    except BaseException:
        f.close()
        _remove(name)
        raise


@contextlib.contextmanager
def atomic_path(path):
    """Yields a temporary path beside `path` with the same suffix (writers
    that infer the format from it, and refuse to overwrite, work unchanged:
    nothing exists there yet), for writers that take a path (matplotlib's
    savefig, astropy's Table.write, xarray's to_netcdf).  On leaving the block
    without an exception the written file is synced and renamed to `path`;
    else it is removed.  The writer must write one file at that path."""
    path, folder, base = _split(path)
    remove_stale_temporaries(path)
    name = _temporary_name(folder, base, "".join(_suffixes(base)))
    try:
        yield name
        if not os.path.isfile(name):
            raise FileNotFoundError(f"{path}: the writer wrote no file at {name}")
        with open(name, "rb") as f:
            os.fsync(f.fileno())
        _install(name, path, folder)
    except BaseException:
        _remove(name)
        raise


def save_figure(fig, path, dpi=120, **savefig_kw):
    """Writes a matplotlib figure whole or not at all (the format from the
    suffix unless `savefig_kw` gives one)."""
    with atomic_path(path) as tmp:
        fig.savefig(tmp, dpi=dpi, **savefig_kw)


def write_csv(path, header, rows):
    """Writes a CSV file, `header` then `rows`, whole or not at all."""
    import csv

    with atomic_write(path, newline="") as f:
        csv.writer(f).writerows([header] + list(rows))


def _suffixes(base):
    """The name's suffix, two for compressed files ('.ecsv.gz'), none for a dot-file."""
    stem, ext = os.path.splitext(base)
    if ext in (".gz", ".bz2", ".xz", ".zip"):
        return [os.path.splitext(stem)[1], ext]
    return [ext]
