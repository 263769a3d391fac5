#!/usr/bin/python3
"""A small Secret Service for one test: one collection, plain sessions only,
and a locked state in which it behaves as some keyrings do: searches answer
"no item", and every unlock prompt comes back dismissed. The test drives it
through test.brindlo.FakeSecrets (SetLocked, CreatedItems, Quit). It ends by
itself after a minute at most."""

import sys

from gi.repository import Gio, GLib

ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"
SESSION = ROOT + "/session/1"

XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg direction="in" type="s"/><arg direction="in" type="v"/>
      <arg direction="out" type="v"/><arg direction="out" type="o"/>
    </method>
    <method name="SearchItems">
      <arg direction="in" type="a{ss}"/>
      <arg direction="out" type="ao"/><arg direction="out" type="ao"/>
    </method>
    <method name="Unlock">
      <arg direction="in" type="ao"/>
      <arg direction="out" type="ao"/><arg direction="out" type="o"/>
    </method>
    <method name="Lock">
      <arg direction="in" type="ao"/>
      <arg direction="out" type="ao"/><arg direction="out" type="o"/>
    </method>
    <method name="GetSecrets">
      <arg direction="in" type="ao"/><arg direction="in" type="o"/>
      <arg direction="out" type="a{o(oayays)}"/>
    </method>
    <method name="ReadAlias">
      <arg direction="in" type="s"/><arg direction="out" type="o"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="test.brindlo.FakeSecrets">
    <method name="SetLocked"><arg direction="in" type="b"/></method>
    <method name="CreatedItems"><arg direction="out" type="u"/></method>
    <method name="Quit"/>
  </interface>
</node>
"""

# What collections and items both carry.
COMMON_PROPERTIES = """
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
"""

COLLECTION_XML = """
<node>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg direction="in" type="a{sv}"/><arg direction="in" type="(oayays)"/><arg direction="in" type="b"/>
      <arg direction="out" type="o"/><arg direction="out" type="o"/>
    </method>
    <method name="SearchItems">
      <arg direction="in" type="a{ss}"/><arg direction="out" type="ao"/>
    </method>
    <property name="Items" type="ao" access="read"/>
""" + COMMON_PROPERTIES + """  </interface>
</node>
"""

ITEM_XML = """
<node>
  <interface name="org.freedesktop.Secret.Item">
    <method name="GetSecret">
      <arg direction="in" type="o"/><arg direction="out" type="(oayays)"/>
    </method>
    <method name="Delete"><arg direction="out" type="o"/></method>
    <property name="Attributes" type="a{ss}" access="read"/>
""" + COMMON_PROPERTIES + """  </interface>
</node>
"""

PROMPT_XML = """
<node>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg direction="in" type="s"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
</node>
"""


class Fake:
    def __init__(self, connection, loop):
        self.bus = connection
        self.loop = loop
        self.locked = False
        self.items = {}  # path -> (attributes, label, secret bytes)
        self.created = 0
        self.prompts = 0
        self.item_info = Gio.DBusNodeInfo.new_for_xml(ITEM_XML).interfaces[0]
        self.prompt_info = Gio.DBusNodeInfo.new_for_xml(PROMPT_XML).interfaces[0]
        for interface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
            connection.register_object(ROOT, interface, self.on_service, self.get_service, None)
        collection = Gio.DBusNodeInfo.new_for_xml(COLLECTION_XML).interfaces[0]
        connection.register_object(COLLECTION, collection, self.on_collection, self.get_collection, None)

    def matching(self, wanted):
        return [path for path, (attributes, _, _) in self.items.items()
                if all(attributes.get(k) == v for k, v in wanted.items())]

    def dismissed_prompt(self):
        self.prompts += 1
        path = "%s/prompt/%d" % (ROOT, self.prompts)

        def on_prompt(connection, sender, object_path, interface, method, params, invocation):
            invocation.return_value(None)
            connection.emit_signal(None, object_path, "org.freedesktop.Secret.Prompt", "Completed",
                                   GLib.Variant("(bv)", (True, GLib.Variant("ao", []))))

        self.bus.register_object(path, self.prompt_info, on_prompt, None, None)
        return path

    def secret_of(self, path):
        return (SESSION, b"", self.items[path][2], "text/plain")

    def on_service(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "OpenSession":
            if args[0] != "plain":
                invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "plain only")
                return
            invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), SESSION)))
        elif method == "SearchItems":
            found = [] if self.locked else self.matching(args[0])
            invocation.return_value(GLib.Variant("(aoao)", (found, [])))
        elif method == "Unlock":
            if self.locked:
                invocation.return_value(GLib.Variant("(aoo)", ([], self.dismissed_prompt())))
            else:
                invocation.return_value(GLib.Variant("(aoo)", (args[0], "/")))
        elif method == "Lock":
            invocation.return_value(GLib.Variant("(aoo)", ([], "/")))
        elif method == "GetSecrets":
            wanted = [] if self.locked else [p for p in args[0] if p in self.items]
            invocation.return_value(GLib.Variant("(a{o(oayays)})", ({p: self.secret_of(p) for p in wanted},)))
        elif method == "ReadAlias":
            invocation.return_value(GLib.Variant("(o)", (COLLECTION if args[0] == "default" else "/",)))
        elif method == "SetLocked":
            self.locked = args[0]
            invocation.return_value(None)
        elif method == "CreatedItems":
            invocation.return_value(GLib.Variant("(u)", (self.created,)))
        elif method == "Quit":
            invocation.return_value(None)
            self.loop.quit()

    def get_service(self, connection, sender, path, interface, name):
        return GLib.Variant("ao", [COLLECTION])

    def on_collection(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "SearchItems":
            invocation.return_value(GLib.Variant("(ao)", ([] if self.locked else self.matching(args[0]),)))
            return
        # CreateItem
        if self.locked:
            invocation.return_value(GLib.Variant("(oo)", ("/", self.dismissed_prompt())))
            return
        properties, secret, replace = args
        attributes = properties.get("org.freedesktop.Secret.Item.Attributes", {})
        label = properties.get("org.freedesktop.Secret.Item.Label", "")
        existing = self.matching(attributes) if replace else []
        item = existing[0] if existing else "%s/%d" % (COLLECTION, len(self.items) + 1)
        if not existing:
            self.created += 1
            self.bus.register_object(item, self.item_info, self.on_item, self.get_item, None)
        self.items[item] = (attributes, label, bytes(secret[2]))
        invocation.return_value(GLib.Variant("(oo)", (item, "/")))

    def get_collection(self, connection, sender, path, interface, name):
        if name == "Items":
            return GLib.Variant("ao", [] if self.locked else list(self.items))
        return self.common(name, "Login")

    def common(self, name, label):
        return {
            "Label": GLib.Variant("s", label),
            "Locked": GLib.Variant("b", self.locked),
            "Created": GLib.Variant("t", 0),
            "Modified": GLib.Variant("t", 0),
        }[name]

    def on_item(self, connection, sender, path, interface, method, params, invocation):
        if method == "GetSecret" and not self.locked:
            invocation.return_value(GLib.Variant("((oayays))", (self.secret_of(path),)))
        elif method == "Delete":
            self.items.pop(path, None)
            invocation.return_value(GLib.Variant("(o)", ("/",)))
        else:
            invocation.return_dbus_error("org.freedesktop.Secret.Error.IsLocked", "locked")

    def get_item(self, connection, sender, path, interface, name):
        attributes, label, _ = self.items[path]
        if name == "Attributes":
            return GLib.Variant("a{ss}", attributes)
        return self.common(name, label)


def main():
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    fake = Fake(connection, loop)  # noqa: F841 (kept alive by the loop)
    Gio.bus_own_name_on_connection(connection, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE,
                                   None, lambda *_: loop.quit())
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
