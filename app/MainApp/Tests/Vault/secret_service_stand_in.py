#!/usr/bin/python3
"""A Secret Service on a private session bus whose prompts answer themselves.

A keyring prompt waits for a person; this service speaks the same
org.freedesktop.Secret.* protocol as gnome-keyring and answers every prompt
as told, so the paths behind a dismissed prompt run without a display and
without waiting.

Usage (inside dbus-run-session):
    secret_service_stand_in.py --login=missing|locked|unlocked --prompts=dismiss|accept
                               [--item NAME=VALUE ...] -- COMMAND [ARG...]

--login     the state of the "login" collection, which the alias "default"
            names, as gnome-keyring's does even before that keyring exists
--prompts   how every prompt ends: dismissed (the person cancelled) or accepted
--item      attributes of one item put into the login collection at start

Owns org.freedesktop.secrets, runs COMMAND, and when it exits prints
"stand-in items=N" (the items the service holds then) and exits with
COMMAND's status.
"""

import argparse
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPERTIES = "org.freedesktop.DBus.Properties"


class UnknownObject(dbus.DBusException):
    # GDBus's own answer for a path with no object, which is what gnome-keyring sends.
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownMethod"

    def __init__(self, path):
        super().__init__("Object does not exist at path \u201c%s\u201d" % path)


class IsLocked(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.IsLocked"


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class Item:
    def __init__(self, collection, number, attributes, label, secret, content_type):
        self.collection = collection
        self.path = "%s/%d" % (collection.path, number)
        self.attributes = dict(attributes)
        self.label = label
        self.secret = bytes(secret)
        self.content_type = content_type


class Collection:
    def __init__(self, name, label, locked):
        self.name = name
        self.path = ROOT + "/collection/" + name
        self.label = label
        self.locked = locked
        self.items = []
        self.next_item = 1

    def add(self, attributes, label, secret, content_type):
        item = Item(self, self.next_item, attributes, label, secret, content_type)
        self.next_item += 1
        self.items.append(item)
        return item


class StandIn(dbus.service.FallbackObject):
    def __init__(self, bus, login, prompts):
        super().__init__(bus, ROOT)
        self.prompts = prompts
        self.collections = {}
        self.aliases = {"default": "login"}
        self.sessions = set()
        self.pending = {}  # prompt path -> (what accepting does, returning its result; the dismissed result)
        self.counter = 0
        if login != "missing":
            self.collections["login"] = Collection("login", "Login", login == "locked")

    # --- objects --------------------------------------------------------------

    def next_path(self, kind):
        self.counter += 1
        return "%s/%s/%d" % (ROOT, kind, self.counter)

    def collection_at(self, path):
        for prefix, names in ((ROOT + "/aliases/", self.aliases), (ROOT + "/collection/", None)):
            if path.startswith(prefix):
                name = path[len(prefix):]
                if names is not None:
                    if name not in names:
                        raise UnknownObject(path)
                    name = names[name]
                if name not in self.collections:
                    raise UnknownObject(ROOT + "/collection/" + name)
                return self.collections[name]
        raise UnknownObject(path)

    def item_at(self, path):
        for item in self.all_items():
            if item.path == path:
                return item
        raise UnknownObject(path)

    def all_items(self):
        return [item for collection in self.collections.values() for item in collection.items]

    def prompt(self, accept, dismissed_result):
        path = self.next_path("prompt")
        self.pending[path] = (accept, dismissed_result)
        return dbus.ObjectPath(path)

    def secret_struct(self, item, session):
        if item.collection.locked:
            raise IsLocked("the collection is locked")
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(item.secret),
                            item.content_type), signature="oayays")

    # --- org.freedesktop.Secret.Service ----------------------------------------

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo", rel_path_keyword="rel")
    def OpenSession(self, algorithm, _input, rel):
        if rel != "/":
            raise UnknownObject(ROOT + rel)
        if algorithm != "plain":
            raise NotSupported("only plain sessions")
        path = self.next_path("session")
        self.sessions.add(path)
        return dbus.String("", variant_level=1), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        label = str(properties.get(COLLECTION + ".Label", "Default keyring"))

        def accept():
            name = "".join(c if c.isalnum() else "_" for c in label) or "collection"
            self.collections[name] = Collection(name, label, False)
            if alias:
                self.aliases[alias] = name
            return dbus.ObjectPath(self.collections[name].path, variant_level=1)

        # Creating a keyring always asks for its password first, as gnome-keyring does; a
        # dismissed prompt answers "/" as gnome-keyring's does.
        return dbus.ObjectPath("/"), self.prompt(accept, dbus.ObjectPath("/", variant_level=1))

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        unlocked, locked = [], []
        for item in self.all_items():
            if all(item.attributes.get(k) == v for k, v in attributes.items()):
                (locked if item.collection.locked else unlocked).append(dbus.ObjectPath(item.path))
        return dbus.Array(unlocked, signature="o"), dbus.Array(locked, signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        collections = []
        for path in objects:
            try:
                collection = self.collection_at(path)
            except UnknownObject:
                collection = self.item_at(path).collection
            collections.append(collection)
        if not any(c.locked for c in collections):
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

        def accept():
            for collection in collections:
                collection.locked = False
            return dbus.Array(objects, signature="o", variant_level=1)

        return dbus.Array([], signature="o"), self.prompt(accept, dbus.Array([], signature="o", variant_level=1))

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        return dbus.Dictionary({dbus.ObjectPath(p): self.secret_struct(self.item_at(p), session) for p in items},
                               signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        target = self.aliases.get(name)
        if target in self.collections:
            return dbus.ObjectPath(self.collections[target].path)
        return dbus.ObjectPath("/")

    # --- org.freedesktop.Secret.Collection --------------------------------------

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo", rel_path_keyword="rel",
                         byte_arrays=True)
    def CreateItem(self, properties, secret, replace, rel):
        collection = self.collection_at(ROOT + rel)
        if collection.locked:
            raise IsLocked("the collection is locked")
        attributes = {str(k): str(v) for k, v in properties.get(ITEM + ".Attributes", {}).items()}
        label = str(properties.get(ITEM + ".Label", ""))
        _session, _parameters, value, content_type = secret
        if replace:
            for item in collection.items:
                if item.attributes == attributes:
                    item.label, item.secret, item.content_type = label, bytes(value), str(content_type)
                    return dbus.ObjectPath(item.path), dbus.ObjectPath("/")
        item = collection.add(attributes, label, value, str(content_type))
        return dbus.ObjectPath(item.path), dbus.ObjectPath("/")

    # --- org.freedesktop.Secret.Item ----------------------------------------------

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)", rel_path_keyword="rel")
    def GetSecret(self, session, rel):
        return self.secret_struct(self.item_at(ROOT + rel), session)

    @dbus.service.method(ITEM, in_signature="", out_signature="o", rel_path_keyword="rel")
    def Delete(self, rel):
        item = self.item_at(ROOT + rel)
        if item.collection.locked:
            raise IsLocked("the collection is locked")
        item.collection.items.remove(item)
        return dbus.ObjectPath("/")

    # --- org.freedesktop.Secret.Prompt --------------------------------------------

    @dbus.service.method(PROMPT, in_signature="s", out_signature="", rel_path_keyword="rel")
    def Prompt(self, _window_id, rel):
        path = ROOT + rel
        if path not in self.pending:
            raise UnknownObject(path)
        # After the method's reply, as a real prompt completes later.
        GLib.idle_add(self.finish, path, self.prompts == "dismiss")

    @dbus.service.method(PROMPT, in_signature="", out_signature="", rel_path_keyword="rel")
    def Dismiss(self, rel):
        path = ROOT + rel
        if path not in self.pending:
            raise UnknownObject(path)
        GLib.idle_add(self.finish, path, True)

    def finish(self, path, dismissed):
        if path not in self.pending:
            return False
        accept, dismissed_result = self.pending.pop(path)
        result = dismissed_result if dismissed else accept()
        self.Completed(dismissed, result, rel=path[len(ROOT):])
        return False

    @dbus.service.signal(PROMPT, signature="bv", rel_path_keyword="rel")
    def Completed(self, dismissed, result, rel=None):
        pass

    # --- org.freedesktop.DBus.Properties --------------------------------------------

    def properties_of(self, path, interface):
        if path == ROOT and interface == SERVICE:
            return {"Collections": dbus.Array([c.path for c in self.collections.values()], signature="o")}
        if interface == COLLECTION:
            collection = self.collection_at(path)
            return {"Items": dbus.Array([i.path for i in collection.items], signature="o"),
                    "Label": collection.label, "Locked": dbus.Boolean(collection.locked),
                    "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}
        if interface == ITEM:
            item = self.item_at(path)
            return {"Locked": dbus.Boolean(item.collection.locked),
                    "Attributes": dbus.Dictionary(item.attributes, signature="ss"),
                    "Label": item.label, "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}
        return {}

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}", rel_path_keyword="rel")
    def GetAll(self, interface, rel):
        return dbus.Dictionary(self.properties_of(ROOT + rel if rel != "/" else ROOT, interface), signature="sv")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v", rel_path_keyword="rel")
    def Get(self, interface, name, rel):
        properties = self.properties_of(ROOT + rel if rel != "/" else ROOT, interface)
        if name not in properties:
            raise dbus.DBusException("no property " + name, name="org.freedesktop.DBus.Error.InvalidArgs")
        return properties[name]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--login", choices=["missing", "locked", "unlocked"], required=True)
    parser.add_argument("--prompts", choices=["dismiss", "accept"], required=True)
    parser.add_argument("--item", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command")

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    stand_in = StandIn(bus, options.login, options.prompts)
    if options.item:
        if "login" not in stand_in.collections:
            parser.error("--item needs a login collection")
        attributes = dict(pair.split("=", 1) for pair in options.item)
        stand_in.collections["login"].add(attributes, "seeded", b"0" * 64, "text/plain")
    # Owned before the command starts, so its first call finds the service.
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)

    loop = GLib.MainLoop()
    status = []
    child = subprocess.Popen(command)

    def exited(_pid, wait_status):
        status.append(wait_status)
        loop.quit()

    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, exited)
    loop.run()
    del name
    print("stand-in items=%d" % len(stand_in.all_items()), flush=True)
    wait_status = status[0]
    if wait_status & 0x7f:
        return 128 + (wait_status & 0x7f)
    return (wait_status >> 8) & 0xff


if __name__ == "__main__":
    sys.exit(main())
