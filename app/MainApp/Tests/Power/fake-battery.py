#!/usr/bin/python3
# A laptop's battery and AC adapter faked in sysfs with umockdev, and the real upowerd reading
# them on the bus named by DBUS_SYSTEM_BUS_ADDRESS. Run under umockdev-run: the uevents are sent
# from this process, which must see the faked sysfs too. Commands on stdin, one per line:
#   charge <energy_now µWh>   discharge state with that energy (full is 100,000,000)
#   ac <0|1>                  the adapter unplugged or plugged in
# Each answers "ok" on stdout once the uevent is sent. "ready" is printed when upowerd runs.
import os
import subprocess
import sys

import gi

gi.require_version('UMockdev', '1.0')
from gi.repository import UMockdev  # noqa: E402

testbed = UMockdev.Testbed.new()
battery = testbed.add_device('power_supply', 'BAT0', None, [
    'type', 'Battery', 'present', '1', 'status', 'Discharging',
    'energy_full', '100000000', 'energy_full_design', '100000000', 'energy_now', '50000000',
    'voltage_now', '12000000', 'power_now', '10000000', 'capacity', '50',
    'technology', 'Li-ion', 'model_name', 'Fake', 'manufacturer', 'Tallyhollow tests'], [
    'POWER_SUPPLY_ONLINE', '1'])
adapter = testbed.add_device('power_supply', 'AC', None, ['type', 'Mains', 'online', '0'], [])

env = dict(os.environ)
env['UMOCKDEV_DIR'] = testbed.get_root_dir()
daemon = subprocess.Popen(['/usr/libexec/upowerd', '-r', '-v'], env=env,
                          stdout=sys.stderr, stderr=sys.stderr)
print('ready', flush=True)
try:
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == 'charge':
            testbed.set_attribute(battery, 'energy_now', words[1])
            testbed.set_attribute(battery, 'capacity', str(int(words[1]) // 1000000))
            testbed.uevent(battery, 'change')
        elif words[0] == 'ac':
            online = words[1]
            testbed.set_attribute(adapter, 'online', online)
            testbed.set_attribute(battery, 'status', 'Charging' if online == '1' else 'Discharging')
            testbed.uevent(adapter, 'change')
            testbed.uevent(battery, 'change')
        print('ok', flush=True)
finally:
    daemon.terminate()
    daemon.wait()
