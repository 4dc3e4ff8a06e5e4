"""Live status of links, in a network namespace of the test's own with links named eth0 and wlan0."""

import os
import shutil
import subprocess

import pytest

from appliance import BIN_DIR, QVC, Appliance, wait_until
from namespace import enter_new_network, namespaces_allowed

UNIT = "172.16.16.16"  # the bonding unit's fixed address; here it lies on the namespace's own loopback

if not namespaces_allowed():
    pytest.skip("network namespaces are not allowed here", allow_module_level=True)


class Network:
    """The appliance with a network of its own."""

    def __init__(self, appliance):
        self.appliance = appliance
        appliance.start(in_child=enter_new_network)
        self.ip("link set lo up")

    def inside(self, *command, **kwargs):
        pid = str(self.appliance.process.pid)
        return subprocess.run(["nsenter", "--target", pid, "--net", *command], check=True, **kwargs)

    def ip(self, command):
        self.inside("ip", *command.split())

    def add(self, name, *addresses, up=True):
        self.ip(f"link add {name} type veth peer name far-{name}")
        for address in addresses:
            self.ip(f"address add {address} broadcast + dev {name}")
        if up:
            self.ip(f"link set far-{name} up")
            self.ip(f"link set {name} up")
            # A wireless link without an access point counts as down.
            state = "down" if name.startswith("wlan") else "up"
            current = f"Network.CurrentSettings.Interfaces.{name.capitalize()}.linkstate"
            wait_until(lambda: self.appliance.get(current) == state, f"{name} is {state}")

    def values(self, group):
        reply = self.appliance.command(f"get {group}")
        return dict(line.removeprefix(group + ".").split("=", 1) for line in reply.lines)


@pytest.fixture
def network(appliance):
    return Network(appliance(shipped=True))


def eth0(network):
    return network.values("Network.CurrentSettings.Interfaces.Eth0")


def test_addresses_of_a_link(network):
    network.add("eth0", "10.1.2.3/20", "10.9.9.9/8")
    network.ip("link set eth0 mtu 1400")
    network.ip("link set eth0 address 02:00:00:ab:cd:ef")
    values = eth0(network)
    assert {k: values[k] for k in ("linkstate", "ipaddress", "broadcast", "submask", "mtu", "macaddress")} == {
        "linkstate": "up",
        "ipaddress": "10.1.2.3",  # the first one
        "broadcast": "10.1.15.255",
        "submask": "255.255.240.0",
        "mtu": "1400",
        "macaddress": "02:00:00:AB:CD:EF",
    }
    assert network.appliance.get("Network.CurrentSettings.discovery_id") == "020000abcdef"
    network.add("wlan0", "10.1.3.3/24")
    assert network.values("Network.CurrentSettings.Interfaces")["Wlan0.ipaddress"] == "10.1.3.3"


def test_links_go_down_and_vanish(network):
    assert eth0(network)["linkstate"] == "unknown"
    assert eth0(network)["macaddress"] == "Not Available"
    network.add("eth0", "10.1.2.3/24")
    network.ip("link set eth0 down")
    assert eth0(network)["linkstate"] == "down"
    network.ip("link delete eth0")
    values = eth0(network)
    assert (values["linkstate"], values["ipaddress"]) == ("unknown", "n/a")


def test_a_link_with_a_password_is_for_who_may_read_the_password(network):
    a = network.appliance
    network.add("eth0", "10.0.0.5/24")
    streamer = "VideoStreamer.Settings.1."
    for setting in ("mode=RTSP", "RTSP.Authentication.enable=1", "RTSP.Authentication.username=me", "RTSP.Authentication.password=s3cret%40%2Bx"):
        assert a.command("set " + streamer + setting).code == 0
    link = "VideoStreamer.Links.1.Eth0.rtspauth"
    admin, operator = a.login("admin", "kelpo"), a.login("operator", "operator")
    assert "VideoStreamer.Links.1.Eth0.rtsp=rtsp://10.0.0.5/stream1" in a.command("get VideoStreamer.Links", operator).lines
    assert a.get(link, admin) == "rtsp://me:s3cret%40%2Bx@10.0.0.5/stream1"
    assert link + "=leaf" in a.command("browse VideoStreamer.Links", admin).lines
    for command in ("get", "geti", "getv", "introspect", "browse", "checkdef", "export stdout 3"):
        for name in (link, "VideoStreamer.Links", ""):
            lines = "\n".join(a.command(f"{command} {name}".strip(), operator).lines)
            assert "s3cret" not in lines and "rtspauth" not in lines, (command, name)
    a.command("export /tmp/links.hdf 3 VideoStreamer.Links")
    assert "s3cret" in a.read("/tmp/links.hdf") and a.path("/tmp/links.hdf").stat().st_mode & 0o77 == 0
    assert "s3cret" not in a.log()


def test_bonding_takes_the_servers_address_and_asks_its_unit(network):
    a = network.appliance
    network.add("eth0", "10.0.0.5/24")
    network.ip(f"address add {UNIT}/32 dev lo")
    for setting in ("VideoStreamer.Settings.1.mode=RTSP", "Bond.Configuration.Server.host=bond.example", "Bond.Configuration.mode=bond"):
        assert a.command("set " + setting).code == 0
    a.write("/var/run/bond/state", "up\n")
    a.write("/var/run/bond/status", "paused\n")
    a.command("get VideoStreamer.Links")
    assert a.get("VideoStreamer.Links.1.Eth0.rtsp") == "rtsp://bond.example/stream1"
    assert bond(network) == {"mode": "bond", "state": "up", "status": "paused", "version": "n/a"}

    # Another box, at the unit's address: it tells its version to whom it trusts.
    for options, tells in (["--trust-tcp=none"], False), ([f"--trust-tcp={UNIT}"], True):
        with Appliance(shipped=True) as unit:
            joined = ["nsenter", "--target", str(a.process.pid), "--net", str(BIN_DIR / "qvcd"), "-g", "-P", "81", *options]
            daemon = subprocess.Popen(joined, env=unit.environment(), start_new_session=True)
            try:
                wait_until(unit_answers(unit), "the unit's first answer")
                version = unit.command("getv System.Info.Version.firmware").lines[0]
                assert bond(network)["version"] == (version if tells else "n/a")
            finally:
                daemon.send_signal(2)
                assert daemon.wait(30) == 0
    a.write("/var/run/bond/state", "down\n")
    assert bond(network) == {"mode": "disabled", "state": "down", "status": "paused", "version": "n/a"}


def bond(network):
    names = {}
    for line in network.appliance.command("get Bond.Info").lines:
        name, value = line.split("=", 1)
        names[name.rsplit(".", 1)[1]] = value
    return {k: names[k] for k in ("mode", "state", "status", "version")}


def unit_answers(unit):
    def ping():
        done = subprocess.run([QVC, "getv", "System.Info.Version.firmware"], env=unit.environment(), capture_output=True)
        return done.returncode == 0

    return ping
