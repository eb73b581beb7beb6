"""The QMD416 X-ray detector array from Python.

    import qmd416
    with qmd416.open(udp="127.0.0.1", port=10001) as array:
        s = array.status()
        print(s.channels[0].hv_monitor, s.units["hv_monitor"])

See the README's "Python" section for the guide.
"""
from ._native import BadInput, Error, LinkLost, NoReply, NotConfirmed, Refused
from .instrument import SWITCHES, Instrument, discover, open, serial_ports
from .records import UNITS, Channel, Missed, ProcessorStatus, Status

# `open` stays out of a star import, which would hide the built-in one.
__all__ = [
    "Instrument", "discover", "serial_ports", "SWITCHES",
    "Status", "Channel", "ProcessorStatus", "Missed", "UNITS",
    "Error", "Refused", "NoReply", "LinkLost", "BadInput", "NotConfirmed",
]
