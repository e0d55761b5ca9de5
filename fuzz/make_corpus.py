#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/: a few hand-made inputs per fuzzer
that reach each message and each failure path, in the input formats that
conversion_fuzzer.cpp and protocol_fuzzer.cpp describe. The seeds are
committed; run this again after changing a format."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def i32(v):
    return struct.pack('<i', v)


def u16(v):
    return struct.pack('<H', v)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


# --- run lists as fuzz/run_list_builder.h builds them ----------------------------

EDGES = [0, 64, 256, 2048, 16384, 1 << 24, 2**31 - 1, -2**31]
STEPS, RAMP, REPEAT, FALL, ANCHOR, SPREAD = range(6)


def anchor(edge, offset=0):
    """A position `offset` from EDGES[edge]: a signed byte, or a signed U16."""
    if -128 <= offset < 128:
        return bytes([edge, offset & 0xFF])
    return bytes([0x80 | edge]) + u16(offset & 0xFFFF)


def step(s):
    """A step byte: 32 to 254 stand for themselves, anything else as a U32."""
    return bytes([s]) if 32 <= s < 255 else bytes([255]) + u32(s)


def steps_segment(positions, previous=0):
    """A STEPS segment (at most 64 positions) whose positions are exactly `positions`."""
    assert 1 <= len(positions) <= 64
    out = bytes([STEPS, len(positions) - 1])
    for p in positions:
        d = p - previous
        if 0 <= d < 160:
            out += bytes([d])
        elif 0 <= d < 65536:
            out += bytes([160]) + u16(d)
        elif -16 <= d < 0:
            out += bytes([223 - d])
        else:
            out += bytes([240]) + u32(p)
        previous = p
    return out


def ramp(edge, offset, s, count, back):
    return bytes([RAMP]) + anchor(edge, offset) + step(s) + bytes([count - 1, back])


def spread(count, longest_index, pattern):
    return bytes([SPREAD]) + u16(count - 1) + bytes([longest_index, pattern])


def positions_list(segments, last=None):
    """A builder list: 1 to 4 segments, then the last position's anchor (edge, offset) or none."""
    assert 1 <= len(segments) <= 4
    return bytes([len(segments) - 1]) + b''.join(segments) + (b'\x00' if last is None else b'\x01' + anchor(*last))


# --- conversion ------------------------------------------------------------------

RAW_MODE = 0xE0


def conversion(elements, first_index=1, list_offset=0, mode=1, value=0, output_offset=0, fill=0xA5,
               tail=b''):
    """Raw mode: elements, then flags, capacity (16 bits), fill."""
    flags = first_index | list_offset << 1 | mode << 4 | output_offset << 6
    return bytes([RAW_MODE]) + b''.join(i32(e) for e in elements) + tail + bytes([flags]) + u16(value) + bytes([fill])


CAPACITY = {'last': 0, 'row': 4, 'any': 5, 'huge': 6, 'tiny': 7}


def structured(positions, first_index=1, list_offset=0, output_offset=0, terminator=0, fill=0x5A,
               capacity='last', value=0):
    """Structured mode: terminator 0 ends with one, 5 has none, 6 one with positions after it.
    capacity 'last' and 'row' take a signed delta, 'any' a U16, 'huge' and 'tiny' an index."""
    mode = first_index | list_offset << 1 | output_offset << 3 | terminator << 5
    assert mode < RAW_MODE
    kind = CAPACITY[capacity]
    argument = u16(value) if capacity == 'any' else bytes([value & 0xFF, 0])
    return bytes([mode, fill, kind]) + argument + positions


CONVERSION = {
    'simple_exact': conversion([0, 5, 20, -1]),
    'opposite_polarity_unaligned': conversion([3, 9, 17, 40, -1], first_index=0, list_offset=3, output_offset=1),
    'no_terminator': conversion([0, 1, 2, 64, 65]),
    'falling_and_negative': conversion([0, 40, 12, -5, 70, -1000, 90, -1]),
    'huge_positions_huge_capacity': conversion([0, 100, 0x7FFFFFF0, -1], mode=2, value=4),
    'just_past_capacity': conversion([0, 7, 33, 41, -1], mode=1, value=3),
    'tiny_capacity': conversion([0, 10, 200, 300, -1], mode=3, value=2),
    'any_capacity': conversion([0] + list(range(1, 1200, 37)) + [-1], mode=0, value=97),
    'one_group_many_runs': conversion([0] + list(range(1, 32)) + [-1]),
    'whole_groups': conversion([0, 32, 64, 96, 128, 512, 513, -1]),
    'terminator_only': conversion([-1]),
    'partial_element': conversion([0, 4, 9], tail=b'\xff\xff'),
    # Lines that the vector tiers draw themselves: a byte a pixel (runs of 1
    # to 3, two equal positions), running fills (runs of 9 to 40; runs of
    # exactly 64 and 256 from a word's last pixel, the farthest their stores
    # reach; one a pixel longer, which takes the fills that start anew at
    # every word), the last position on a block's boundary.
    'dense_runs_equal': conversion([0] + [x // 2 for x in range(3, 300)] + [-1]),
    'medium_runs': conversion([0] + [9 * k + k % 7 for k in range(1, 60)] + [-1], first_index=0),
    'runs_to_a_word': conversion([0] + [20 * k for k in range(1, 20)] + [447, 511] + [520 + 9 * k for k in range(20)] + [-1]),
    'runs_to_a_block': conversion([0] + [30 * k for k in range(1, 12)] + [383, 639] + [650 + 9 * k for k in range(20)] + [-1]),
    'run_past_a_block': conversion([0] + [30 * k for k in range(1, 12)] + [383, 640] + [650 + 9 * k for k in range(20)] + [-1]),
    'last_on_block': conversion([0] + list(range(5, 512, 13)) + [512, -1], list_offset=2, output_offset=3),
    'empty': b'',
    'short': b'\xe0\x01\x02\x03',
    # Structured lists about the numeric edges.
    'ramp_across_the_row_end': structured(positions_list([ramp(4, 0, 7, 60, 30)]), capacity='row'),
    'ramp_from_below_zero': structured(positions_list([ramp(0, -20, 3, 30, 0)], last=(2, 0))),
    'ramp_to_int32_max_clipped': structured(positions_list([ramp(6, -100, 64, 40, 39)]), capacity='any',
                                            value=3000, first_index=0),
    'dense_spread_to_a_block': structured(positions_list([spread(600, 2, 7)], last=(2, 0)), list_offset=3),
    'sparse_spread': structured(positions_list([spread(40, 12, 9), bytes([REPEAT, 3]), bytes([FALL]) + step(40)])),
    'last_about_2_to_24': structured(positions_list([steps_segment([0, 5, 900])], last=(5, -3)), output_offset=2),
    'no_terminator_huge_capacity': structured(positions_list([ramp(1, 0, 9, 20, 0)]), terminator=5,
                                              capacity='huge', value=1),
}


# --- protocol: header, then operations -----------------------------------------

WIDTHS = [0, 1, 7, 8, 9, 10, 16, 20, 31, 32, 33, 63, 64, 65, 100, 1728, 2560, 255999, 256000, 256001,
          256008, 512001, 1048544, 1048545, -1, -7, -8, -15, -16, -2**31, 2**31 - 1]
VALUES = [0, 1, 2, 3, 4, 5, 32773, -1, -2**31, 2**31 - 1, 0x10001]
RESULTS = [0, 1, -1, 48, 72, -2**31, 2**31 - 1, -294912000, -294912000 + 7, -4500]
NULL = 15

BEGIN, END, LINE, SPLIT, RAW, WIDTH, VALUE, INIT, QUERY, RAW_MESSAGE, FAIL, OUTPUT, DEFAULT, CAP, LINKS, TINY = range(16)
TAG = {'photometric': 0, 'compression': 1, 'width': 2, 'other': 3}


def width(w):
    if w in WIDTHS:
        return bytes([WIDTHS.index(w)])
    if 31 <= w < 192:
        return bytes([w])
    if 0 <= w < 65536:
        return bytes([192]) + u16(w)
    return bytes([248]) + u32(w)


def value(v):
    return bytes([VALUES.index(v)]) if v in VALUES else bytes([200]) + u32(v)


def result(v):
    return bytes([RESULTS.index(v)]) if v in RESULTS else bytes([200]) + u32(v)


FILL = {'zero': 0, 'debug': 1, 'byte': 2, 'random': 3}


def header(pipelines=((7, 0),), w=64, photometric=0, compression=1, default=0):
    """pipelines: (filterId, link bits: 1 no control handle, 2 no report, 4 no output[, offset past
    the context 0-63[, fill: 'zero', 'debug' (0xCD), ('byte', b) or ('random', seed)]])."""
    out = bytes([len(pipelines) - 1])
    for pipeline in pipelines:
        filter_id, links = pipeline[:2]
        offset = pipeline[2] if len(pipeline) > 2 else 0
        fill = pipeline[3] if len(pipeline) > 3 else 'zero'
        kind, arg = (fill, None) if isinstance(fill, str) else fill
        out += u16(filter_id) + bytes([links, offset, FILL[kind]])
        if kind == 'byte':
            out += bytes([arg])
        elif kind == 'random':
            out += u32(arg)
    return out + width(w) + value(photometric) + value(compression) + result(default)


def op(kind, target=0):
    return bytes([target << 4 | kind])


def links(without, target=0):
    """Link handles: 1 no control handle, 2 no report, 4 no output."""
    return op(LINKS, target) + bytes([0, without])


def copy_record(source, target=0):
    """The bytes of pipeline `source`'s record copied over `target`'s, which holds nothing."""
    return op(LINKS, target) + bytes([1, source])


REENTRY = {'end': 0, 'begin': 1, 'line': 2, 'piece': 3, 'value': 4}


def reentry(link, countdown, kind, target=0, other=None, payload=b''):
    """The output or report link of `target` sends a message back at its countdown-th call:
    to the same pipeline, or to `other` (15: the null context)."""
    how = REENTRY[kind] | (0 if other is None else 8 | other << 4)
    return op(LINKS, target) + bytes([2 if link == 'output' else 3, countdown, how]) + payload


def run_list(positions):
    """A LINE/SPLIT list whose elements are exactly `positions` (terminator added): STEPS segments."""
    segments = []
    previous = 0
    for i in range(0, len(positions), 64):
        segments.append(steps_segment(positions[i:i + 64], previous))
        previous = positions[i + 63] if i + 64 <= len(positions) else positions[-1]
    return positions_list(segments)


def line(positions, target=0):
    return op(LINE, target) + run_list(positions)


def split(positions, cuts, target=0):
    return op(SPLIT, target) + run_list(positions) + bytes([len(cuts) - 1]) + b''.join(u16(c) for c in cuts)


def raw(data, target=0, length=None, pad_terminator=False, high=None, message_op=True, no_address=False):
    length = len(data) if length is None else length
    flags = (1 if high is not None else 0) | (2 if pad_terminator else 0) | (4 if no_address else 0)
    out = op(RAW, target) if message_op else b''
    out += u16(length) + bytes([flags])
    if high is not None:
        out += u32(high)
    return out + data


def list_bytes(elements):
    return b''.join(i32(e) for e in elements)


# The output link answers 1, never failing: a message that stops with a
# link's result shows it apart from DefaultProc's 0.
answers = op(OUTPUT) + bytes([0]) + result(-1) + result(1)

PROTOCOL = {
    'one_image': header() + op(BEGIN) + line([0, 5, 20]) + line([0, 0, 64]) + op(END),
    'opposite_polarity': header(w=100, photometric=1) + op(BEGIN) + line([3, 9, 50]) + op(END),
    'line_split_in_three': header() + op(BEGIN) + split([0, 4, 17, 33, 60], [3, 11]) + op(END),
    'cut_inside_terminator': header() + op(BEGIN) + split([0, 8, 16], [14]) + line([0, 1]) + op(END),
    'two_pieces': header(w=256001) + op(BEGIN) + line([0, 100, 256001]) + op(END),
    'three_pieces_far_transition': header(w=640017) + op(CAP) + bytes([0]) + op(BEGIN)
        + line([0, 255999, 640000]) + op(END),
    'output_fails_first_piece': header(w=256001) + op(OUTPUT) + bytes([1]) + result(-1) + result(0)
        + op(BEGIN) + line([0, 10, 256001]) + line([0, 3]) + op(END),
    'output_fails_second_piece': header(w=512001) + op(OUTPUT) + bytes([2]) + result(-294912000 + 7)
        + result(5) + op(BEGIN) + line([0, 512001]) + op(END),
    'line_buffer_allocation_fails': header() + op(FAIL) + bytes([1 << 1 | 1]) + op(BEGIN) + line([0, 5])
        + op(BEGIN) + line([0, 5]) + op(END),
    'width_beyond_allocation_cap': header(w=1048545) + op(BEGIN) + line([0, 5]) + op(END),
    'run_buffer_growth_fails': header() + op(BEGIN) + op(FAIL) + bytes([1 << 1])
        + split([0, 4, 9, 30], [5]) + split([0, 4, 9, 30], [5]) + op(END),
    'run_buffer_over_cap': header() + op(BEGIN) + op(CAP) + bytes([5]) + split([0, 9], [2]) + op(END),
    'null_context': header() + op(BEGIN, NULL) + line([0, 5], NULL) + op(END, NULL) + op(WIDTH, NULL)
        + width(9) + op(INIT, NULL) + op(QUERY, NULL) + bytes([1]) + op(QUERY, NULL) + bytes([2]),
    'three_contexts_interleaved': header(pipelines=((1, 0), (2, 4), (0xFFFF, 2)), w=33)
        + op(BEGIN, 0) + op(BEGIN, 1) + op(BEGIN, 2)
        + op(RAW, 0) + raw(list_bytes([0, 3]), message_op=False)
        + op(RAW, 1) + raw(list_bytes([0, 7]), message_op=False)
        + op(RAW, 2) + raw(list_bytes([0, 1, 2, -1]), message_op=False)
        + op(RAW, 0) + raw(list_bytes([20, -1]), message_op=False)
        + op(RAW, 1) + raw(list_bytes([9, -1]), message_op=False)
        + op(END, 1) + op(LINE, 0) + run_list([0, 33]) + op(END, 0),
    'attributes_and_reports': header(pipelines=((3, 0), (4, 2))) + op(INIT, 0) + op(INIT, 1)
        + op(VALUE, 0) + bytes([TAG['photometric']]) + value(1)
        + op(VALUE, 1) + bytes([TAG['compression'] | 4 | 8]) + u16(0xBEEF) + value(32773)
        + op(VALUE, 0) + bytes([TAG['other']]) + value(5)
        + op(WIDTH, 1) + width(-16) + op(BEGIN, 1) + line([0, 5], 1) + op(END, 1)
        + op(WIDTH, 0) + width(10) + op(BEGIN, 0) + line([0, 10], 0)
        + op(VALUE, 0) + bytes([TAG['photometric']]) + value(0) + line([0, 10], 0) + op(END, 0),
    'queries_and_raw_messages': header() + op(QUERY) + bytes([1]) + op(QUERY) + bytes([2]) + op(QUERY) + bytes([0])
        + op(RAW_MESSAGE) + bytes([5]) + u16(0x1234) + u32(1) + u32(2)
        + op(RAW_MESSAGE) + bytes([6]) + u16(0x8000) + u32(0) + bytes([1])
        + op(RAW_MESSAGE) + bytes([200]) + u32(0x00070400) + u32(3) + u32(4)
        + op(RAW_MESSAGE) + bytes([0]) + u16(1) + u32(0) + u32(0)
        + op(RAW_MESSAGE) + bytes([2]) + u16(0xFFFF) + raw(list_bytes([0, 8, -1]), message_op=False)
        + op(RAW_MESSAGE) + bytes([3]) + u16(2) + u32(0x10000 | 256) + u32(17)
        + op(RAW_MESSAGE) + bytes([1]) + u16(9) + u32(0) + u32(0),
    'tiny_and_empty_chunks': header() + op(BEGIN) + op(TINY) + bytes([0]) + op(TINY) + bytes([3]) + b'\xff\xff\xff'
        + op(TINY) + bytes([1]) + b'\x05' + raw(list_bytes([0, 6, -1]), high=0x10001) + raw(list_bytes([-1]))
        + raw(b'', no_address=True) + raw(list_bytes([0, 3, -1])) + op(END),
    # A chunk longer than the input left is padded: these end the input.
    'padded_final_chunk': header() + op(BEGIN) + raw(list_bytes([0, 6]), length=64, pad_terminator=True),
    'long_zero_chunk': header() + op(BEGIN) + raw(list_bytes([0, 6]), length=30000),
    'data_before_begin_and_double_end': header() + line([0, 5]) + op(END) + op(END) + op(BEGIN) + op(BEGIN)
        + split([0, 5, 9], [6]) + op(BEGIN) + line([0, 1]) + op(END) + op(END) + line([0, 5]),
    'no_output_handle': header(pipelines=((9, 4),)) + op(BEGIN) + line([0, 5, 20]) + links(0)
        + line([0, 5, 20]) + links(7) + op(INIT) + line([0, 5, 20]) + op(END),
    'storage_as_it_comes': header(pipelines=((1, 0, 9, 'debug'), (2, 0, 3, ('byte', 0xFF)),
                                             (3, 0, 0x22, ('random', 12345)), (4, 0, 1, 'zero')), w=40)
        + op(END, 0) + line([0, 5], 1) + op(BEGIN, 2) + op(BEGIN, 0) + split([0, 3, 30], [5], 0)
        + op(BEGIN, 1) + line([0, 7, 40], 1) + op(END, 0) + op(END, 1) + op(END, 2),
    'records_copied_over_others': header(pipelines=((1, 0), (2, 0, 5), (3, 0, 16, 'debug')), w=40)
        + op(BEGIN, 0) + split([0, 3, 30], [5], 0) + raw(list_bytes([0, 9]), 0) + copy_record(0, 1)
        + line([0, 5], 1) + op(END, 1) + op(BEGIN, 1) + line([0, 6, 12], 1) + op(END, 0) + copy_record(0, 2)
        + op(BEGIN, 2) + op(END, 2) + copy_record(1, 2) + op(END, 2) + op(END, 1),
    'output_link_ends_its_own_image': header(w=256008) + answers + reentry('output', 1, 'end') + op(BEGIN)
        + line([0, 10, 256008]) + op(BEGIN) + line([0, 3]) + op(END),
    'output_link_begins_again': header(w=512001) + answers + reentry('output', 2, 'begin') + op(BEGIN)
        + line([0, 512001]) + line([0, 9, 100]) + op(END),
    'output_link_sends_a_line': header(w=256008) + answers + reentry('output', 1, 'line', payload=run_list([0, 4, 256000]))
        + op(BEGIN) + line([0, 10, 256008]) + op(END),
    'output_link_sends_a_piece': header(w=256008) + answers + reentry('output', 1, 'piece', payload=run_list([0, 4, 90]))
        + op(BEGIN) + line([0, 10, 256008]) + line([100, 200]) + op(END),
    'output_link_drives_another_context': header(pipelines=((1, 0), (2, 0, 7, 'debug')), w=256008)
        + reentry('output', 1, 'line', other=1, payload=run_list([0, 4, 256000])) + op(BEGIN, 0) + op(BEGIN, 1)
        + line([0, 10, 256008], 0) + reentry('output', 1, 'end', other=1) + line([0, 11, 256008], 0)
        + op(END, 0) + op(END, 1),
    'report_link_calls_back': header(w=16) + op(BEGIN) + raw(list_bytes([0, 3]))
        + reentry('report', 1, 'line', payload=run_list([9, 16])) + op(VALUE) + bytes([TAG['photometric']]) + value(1)
        + reentry('report', 1, 'value', payload=bytes([0]) + value(0)) + op(VALUE) + bytes([TAG['photometric']])
        + value(1) + line([0, 3]) + reentry('report', 1, 'end') + op(VALUE) + bytes([TAG['compression']])
        + value(5) + line([0, 3]) + op(BEGIN) + reentry('report', 1, 'begin') + op(VALUE)
        + bytes([TAG['compression']]) + value(5) + op(END),
    'hostile_lists': header(w=20) + op(BEGIN) + line([0, 40, 12, 12 - 9, 2**31 - 1]) + line([0])
        + line([-2**31 + 5, 7]) + op(DEFAULT) + result(-2**31) + line([5, 5, 5]) + op(END),
    'negative_width': header(w=-1) + op(BEGIN) + line([0, 5]) + op(WIDTH) + width(-2**31) + op(BEGIN)
        + line([0, 5]) + op(WIDTH) + width(2**31 - 1) + op(BEGIN) + op(END),
}


def write(name, inputs):
    directory = os.path.join(HERE, 'corpus', name)
    os.makedirs(directory, exist_ok=True)
    for old in os.listdir(directory):
        os.remove(os.path.join(directory, old))
    for seed, data in inputs.items():
        with open(os.path.join(directory, seed), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    write('conversion', CONVERSION)
    write('protocol', PROTOCOL)
    sys.exit(0)
