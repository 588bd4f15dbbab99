"""The binding's exception."""


class CuifError(RuntimeError):
    """The library refused or failed at something; the message says what, with the error log when there is one."""
