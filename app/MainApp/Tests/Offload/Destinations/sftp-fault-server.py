#!/usr/bin/python3
"""An SFTP server (Debian's python3-asyncssh) for the destination tests: password logins and
scripted faults. Usage: sftp-fault-server.py ROOT PASSWORD FAULT
FAULT: "none", "short-reads" (every read answers half of what was asked), "empty-read" (reads
answer nothing), "no-size" (attributes carry no size), "refuse-rename", "read-only" (opening for
writing and making folders are refused with "permission denied"), "full" (writes fail as OpenSSH's
do on a full disk, with a bare failure, and the disk reports no free blocks). A fresh Ed25519
host key each start. Prints the port, then serves until killed."""

import asyncio
import os
import sys

import asyncssh

ROOT, PASSWORD, FAULT = sys.argv[1:4]


class Server(asyncssh.SSHServer):
    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        return password == PASSWORD


class FaultySFTP(asyncssh.SFTPServer):
    def __init__(self, chan):
        super().__init__(chan)

    def read(self, file_obj, offset, size):
        if FAULT == "empty-read":
            return b""
        if FAULT == "short-reads":
            size = max(1, size // 2)
        return super().read(file_obj, offset, size)

    def _sizeless(self, attrs):
        if FAULT == "no-size":
            if not isinstance(attrs, asyncssh.SFTPAttrs):
                attrs = asyncssh.SFTPAttrs.from_local(attrs)
            attrs.size = None
        return attrs

    def stat(self, path):
        return self._sizeless(super().stat(path))

    def lstat(self, path):
        return self._sizeless(super().lstat(path))

    def fstat(self, file_obj):
        return self._sizeless(super().fstat(file_obj))

    def open(self, path, pflags, attrs):
        if FAULT == "read-only" and pflags & asyncssh.FXF_WRITE:
            raise asyncssh.SFTPPermissionDenied("Permission denied")
        return super().open(path, pflags, attrs)

    def mkdir(self, path, attrs):
        if FAULT == "read-only":
            raise asyncssh.SFTPPermissionDenied("Permission denied")
        return super().mkdir(path, attrs)

    def write(self, file_obj, offset, data):
        if FAULT == "full":
            raise asyncssh.SFTPFailure("Failure")
        return super().write(file_obj, offset, data)

    def statvfs(self, path):
        if FAULT == "full":
            return asyncssh.SFTPVFSAttrs(4096, 4096, 1000, 0, 0, 100, 0, 0, 0, 0, 255)
        return super().statvfs(path)

    def rename(self, oldpath, newpath):
        if FAULT == "refuse-rename":
            raise asyncssh.SFTPError(asyncssh.FX_FAILURE, "rename refused")
        return super().rename(oldpath, newpath)


async def main():
    key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.create_server(Server, "127.0.0.1", 0, server_host_keys=[key],
                                          sftp_factory=FaultySFTP, allow_scp=False)
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()


os.chdir(ROOT)
asyncio.run(main())
