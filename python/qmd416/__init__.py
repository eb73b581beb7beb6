"""The QMD416 X-ray detector array from Python.

    import qmd416
    with qmd416.open(udp="127.0.0.1", port=10001) as array:
        s = array.status()
        print(s.channels[0].hv_monitor, s.units["hv_monitor"])

See the README's "Python" section for the guide.
"""
from ._native import BadInput, Error, LinkLost, NoReply, NotConfirmed, Refused
from .instrument import Instrument, discover, open, serial_ports
from .records import UNITS, Channel, Missed, ProcessorStatus, Status

__all__ = [
    "Instrument", "open", "discover", "serial_ports",
    "Status", "Channel", "ProcessorStatus", "Missed", "UNITS",
    "Error", "Refused", "NoReply", "LinkLost", "BadInput", "NotConfirmed",
]
