"""cuif for Python: drive a manikin's control unit through the cuif library (ctypes, standard library only).

    import cuif
    with cuif.Session("korvan.ini") as s:
        s.wait_for("link_up", timeout=5)
        s.send("BPSET", 120, 80)
        print(s.impersonator.SetBP(130, 85))      # (result, flag)
        for event in s.events(timeout=2):
            print(event.code, event.name, event.value)
"""
from ._library import library
from ._tables import EVENT_TABLE, SLOT_TABLE
from .definitions import Definitions
from .errors import CuifError
from .session import Event, Session, event_name
from .trace import disable_trace, enable_trace, read_trace

__version__ = "0.1.0"
__all__ = ["Session", "Event", "CuifError", "Definitions", "EVENT_TABLE", "SLOT_TABLE", "event_name", "library",
           "enable_trace", "disable_trace", "read_trace"]
