"""The printer side of the builtin device through kx72.Printer."""

import pytest

import kx72


def test_the_printer_answers_each_exchange():
    assert kx72.Printer.list() and kx72.Printer.list()[0].startswith("builtin:")
    printer = kx72.Printer(device="builtin")
    assert printer.serial().startswith("KX72")
    assert printer.read_cheque().startswith("<")
    printer.write_stripe("0123456789", standard="ibm")
    assert printer.read_stripe() == "0123456789"


@pytest.mark.parametrize("data, standard, message", [
    ("12ab", "ibm", "digits only"), ("", "ibm", "digits only"), ("١٢٣", "ibm", "digits only"),
    ("1" * 37, "ibm", "37 digits"), ("1" * 46, "iso", "46 digits"), ("1", "dos", "standard"),
])
def test_stripe_data_is_checked_before_any_exchange(data, standard, message):
    with pytest.raises(ValueError, match=message):
        kx72.Printer(device="builtin").write_stripe(data, standard=standard)


def test_a_printer_index_outside_the_list_fails_at_connect():
    with pytest.raises(kx72.PrinterError) as failure:
        kx72.Printer(device="builtin", index=5).serial()
    assert failure.value.call == "connect" and failure.value.code == kx72.constants.WRAP_E_PRINTER_INDEX
