"""The rows of the conformance run: inputs, option texts, listed differences, failures.

A row's option text is in the engine's option language (the 1.x tool's). The
same text is handed to the ffmpeg program unless the row gives the peer its
own wording (`peer`, `peer_in`), which is done only where the two option
languages spell the same request differently.
"""
import shlex
from collections import namedtuple


def words(text):
    return shlex.split(text)


Row = namedtuple("Row", "name inputs ext opts peer peer_in in_step")
Failure = namedtuple("Failure", "name inputs ext opts message")


def R(name, opts, ext="mkv", inputs=(("av", ""),), peer=None, peer_in=None, in_step=False):
    """in_step: the engine's picture and sound must also end within one frame of each other."""
    return Row(name, list(inputs), ext, opts, peer, peer_in, in_step)


def F(name, opts, message, ext="mkv", inputs=(("av", ""),)):
    return Failure(name, list(inputs), ext, opts, message)


def lavfi(video=None, audio=None, extra=()):
    a = []
    if video:
        a += ["-f", "lavfi", "-i", video]
    if audio:
        a += ["-f", "lavfi", "-i", audio]
    return a + list(extra)


# Small inputs, made once per run: name -> (extension, ffmpeg arguments before the output name).
# @DIR@ is the run's folder (for the text files below).
INPUTS = {
    # 3 s, 320x240, 25 fps MPEG-4 with a stereo 44.1 kHz tone
    "av": ("mkv", lavfi("testsrc=size=320x240:rate=25:duration=3", "sine=frequency=1000:sample_rate=44100:duration=3",
                        ["-ac", "2", "-c:v", "mpeg4", "-q:v", "5", "-c:a", "pcm_s16le"])),
    # the same in MP4 with AAC, for stream copies into MP4
    "avmp4": ("mp4", lavfi("testsrc=size=320x240:rate=25:duration=3", "sine=frequency=1000:sample_rate=44100:duration=3",
                           ["-ac", "2", "-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac", "-b:a", "96k"])),
    # 6 s with sound, for rate changes and seeks
    "long": ("mkv", lavfi("testsrc=size=320x240:rate=25:duration=6", "sine=frequency=440:sample_rate=44100:duration=6",
                          ["-ac", "2", "-c:v", "mpeg4", "-q:v", "5", "-c:a", "pcm_s16le"])),
    # 2 s of picture only, 25 fps
    "v": ("mkv", lavfi("testsrc2=size=320x240:rate=25:duration=2", None, ["-c:v", "mpeg4", "-q:v", "5"])),
    # 2 s of picture only, larger
    "big": ("mkv", lavfi("testsrc2=size=480x360:rate=25:duration=2", None, ["-c:v", "mpeg4", "-q:v", "5"])),
    # 2 s of picture in 4:4:4
    "v444": ("mkv", lavfi("testsrc2=size=320x240:rate=25:duration=2", None,
                          ["-c:v", "ffv1", "-pix_fmt", "yuv444p"])),
    # 2 s of mono 48 kHz sound
    "a": ("wav", lavfi(None, "sine=frequency=440:sample_rate=48000:duration=2", ["-c:a", "pcm_s16le"])),
    # 2 s of mono 8 kHz sound
    "a8k": ("wav", lavfi(None, "sine=frequency=440:sample_rate=8000:duration=2", ["-c:a", "pcm_s16le"])),
    # 2 s of six-channel (5.1) sound
    "a51": ("wav", lavfi(None, "sine=frequency=440:sample_rate=48000:duration=2",
                         ["-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "pcm_s16le"])),
    # picture, sound and a subtitle track
    "sub": ("mkv", ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
                    "sine=frequency=1000:sample_rate=44100:duration=3", "-i", "@DIR@/subs.srt",
                    "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4", "-q:v", "5", "-c:a", "pcm_s16le",
                    "-c:s", "srt"]),
    # picture and sound with a title and two chapters
    "chap": ("mkv", ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
                     "sine=frequency=1000:sample_rate=44100:duration=3", "-i", "@DIR@/chapters.txt",
                     "-map", "0", "-map", "1", "-map_metadata", "2", "-map_chapters", "2",
                     "-c:v", "mpeg4", "-q:v", "5", "-c:a", "pcm_s16le"]),
    # two clips for joins: 3 s and 5 s, 25 fps, a 1 kHz tone
    "clip3": ("mkv", lavfi("testsrc=size=320x240:rate=25:duration=3", "sine=frequency=1000:sample_rate=44100:duration=3",
                           ["-c:v", "mpeg4", "-q:v", "5", "-c:a", "pcm_s16le"])),
    "clip5": ("mkv", lavfi("testsrc2=size=320x240:rate=25:duration=5", "sine=frequency=1000:sample_rate=44100:duration=5",
                           ["-c:v", "mpeg4", "-q:v", "5", "-c:a", "pcm_s16le"])),
}

TEXT_FILES = {
    "subs.srt": "1\n00:00:00,500 --> 00:00:01,500\nfirst\n\n2\n00:00:02,000 --> 00:00:02,800\nsecond\n",
    "chapters.txt": ";FFMETADATA1\ntitle=Chaptered\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Two\n",
    "mjpeg.ffpreset": "vcodec=mjpeg\nqmax=20\n",
}

PCM = "-c:v mpeg4 -c:a pcm_s16le"

# The recorder's four output presets (320x240 and 15 fps here).
WMV = "-c:a wmav2 -ac 2 -ar 44100 -b:a 128k -c:v msmpeg4 -s 320x240 -b:v 10000k -r 15"
MP4 = "-c:a aac -strict experimental -ac 2 -ar 44100 -b:a 128k -c:v mpeg4 -s 320x240 -b:v 10000k -r 15"
FLV = "-f flv -ac 2 -ar 22050 -b:a 128k -s 320x240 -b:v 10000k -r 15"
CONCAT = '-filter_complex "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]" -map "[v]" -map "[a]" '

ROWS = [
    # stream selection
    R("auto", PCM),
    R("auto_two_inputs", PCM, inputs=[("v", ""), ("a", "")]),
    R("auto_largest_picture", PCM, inputs=[("av", ""), ("big", "")]),
    R("auto_most_channels", PCM, inputs=[("av", ""), ("a51", "")]),
    R("auto_subtitles", PCM, inputs=[("sub", "")]),
    R("map_file", "-map 0 " + PCM),
    R("map_video", "-map 0:v -c:v mpeg4"),
    R("map_audio", "-map 0:a -c:a pcm_s16le"),
    R("map_indices_reversed", "-map 0:1 -map 0:0 " + PCM),
    R("map_type_index", "-map 0:v:0 -map 0:a:0 " + PCM),
    R("map_negative", "-map 0 -map -0:a -c:v mpeg4"),
    R("map_two_files", "-map 1:0 -map 0:0 " + PCM, inputs=[("v", ""), ("a", "")]),
    R("map_same_twice", "-map 0:v -map 0:v -c:v mpeg4"),
    R("vn", "-vn -c:a pcm_s16le"),
    R("an", "-an -c:v mpeg4"),
    R("sn", "-sn " + PCM, inputs=[("sub", "")]),
    R("map_with_an", "-map 0 -an -c:v mpeg4"),
    R("dn", "-dn " + PCM),
    # codec choice and copy
    R("vcodec_acodec", "-vcodec mpeg4 -acodec pcm_s16le"),
    R("codec_all", "-codec copy"),
    R("copy_all", "-c copy"),
    R("copy_video", "-c:v copy -c:a pcm_s16le"),
    R("copy_audio_mp4", "-c:v mpeg4 -c:a copy", ext="mp4", inputs=[("avmp4", "")]),
    R("copy_mp4", "-c copy", ext="mp4", inputs=[("avmp4", "")]),
    R("copy_subtitles", PCM + " -c:s copy", inputs=[("sub", "")]),
    R("default_codecs_avi", "", ext="avi"),
    R("default_codecs_flv", "-f flv", ext="flv"),
    R("default_codecs_mp3", "", ext="mp3"),
    R("wmv_codecs", "-c:v msmpeg4 -c:a wmav2", ext="wmv"),
    R("mjpeg_pcm_mono_22k", "-vcodec mjpeg -acodec pcm_s16le -ac 1 -ar 22050", ext="avi", inputs=[("avmp4", "")]),
    R("qscale_video", "-c:v mpeg4 -q:v 3 -an"),
    R("bitrate_video", "-c:v mpeg4 -b:v 200k -an"),
    R("b_ambiguous", "-c:v mpeg4 -b 200k -an"),
    R("ab_mp3", "-ab 64k", ext="mp3"),
    R("aq_vorbis", "-vn -c:a libvorbis -aq 3", ext="ogg"),
    R("vtag", "-c:v mpeg4 -vtag xvid -an", ext="avi"),
    R("generic_codec_options", "-c:v mpeg4 -g 10 -bf 2 -an"),
    # simple filters
    R("vf_scale", "-vf scale=160:120 " + PCM),
    R("vf_chain", '-vf "hflip,crop=160:120" ' + PCM),
    R("vf_pad", "-vf pad=400:300:40:30 " + PCM),
    R("vf_fps", "-vf fps=10 " + PCM),
    R("vf_setpts_slow", "-vf setpts=2*PTS -an -c:v mpeg4"),
    R("af_volume", "-af volume=0.5 " + PCM),
    R("af_atempo", "-vn -af atempo=2 -c:a pcm_s16le"),
    R("af_aformat", "-vn -af aformat=sample_rates=16000 -c:a pcm_s16le"),
    # complex filters
    R("fc_labelled", '-filter_complex "[0:v]scale=160:90[v]" -map "[v]" -map 0:a ' + PCM),
    R("fc_unlabelled", '-filter_complex "[0:v]scale=160:90" ' + PCM),
    R("fc_two_inputs", '-filter_complex "[0:v][1:v]overlay=10:10[v]" -map "[v]" -map 1:a ' + PCM,
      inputs=[("v", ""), ("av", "")]),
    R("fc_two_outputs", '-filter_complex "[0:v]split[a][b];[a]scale=160:120[s];[b]hflip[h]" -map "[s]" -map "[h]" '
      "-c:v mpeg4"),
    R("fc_audio", '-filter_complex "[0:a]volume=0.5[a]" -map 0:v -map "[a]" ' + PCM),
    R("fc_amix", '-filter_complex "[0:a][1:a]amix=inputs=2[a]" -map 0:v -map "[a]" ' + PCM,
      inputs=[("av", ""), ("a", "")]),
    R("fc_to_aac", '-filter_complex "[0:a]aresample=48000[a]" -map "[a]" -c:a aac', ext="mp4"),
    R("fc_to_mjpeg", '-filter_complex "[0:v]hflip[v]" -map "[v]" -c:v mjpeg', ext="avi"),
    R("fc_unlabelled_input", '-filter_complex "hflip[v]" -map "[v]" -map 0:a ' + PCM),
    # size, aspect, pixel format
    R("size", "-s 160x120 " + PCM),
    R("size_abbreviation", "-s qcif " + PCM),
    R("aspect_ratio", "-aspect 16:9 " + PCM),
    R("aspect_decimal", "-aspect 1.5 " + PCM),
    R("pix_fmt_refused", "-c:v mpeg4 -pix_fmt yuv422p -an"),
    R("pix_fmt_ffv1", "-c:v ffv1 -pix_fmt yuv444p -an"),
    R("pix_fmt_in_444", "-c:v mpeg4", inputs=[("v444", "")]),
    R("mjpeg_full_range", "-c:v mjpeg -an", ext="avi"),
    R("png_rgb", "-c:v png -frames:v 5 -an"),
    R("rawvideo_rgb", "-c:v rawvideo -pix_fmt rgb24 -an -frames:v 5", ext="nut"),
    # frame rates
    R("rate_down", "-s 640x360 -r 10 " + PCM, inputs=[("long", "")]),
    R("rate_up", "-r 50 " + PCM),
    R("rate_abbreviation", "-r ntsc " + PCM),
    R("rate_fraction", "-r 30000/1001 " + PCM),
    R("rate_input", PCM, inputs=[("v", "-r 50")]),
    R("rate_input_and_output", "-r 25 " + PCM, inputs=[("v", "-r 10")]),
    R("vsync_cfr", "-vsync cfr -r 10 " + PCM),
    R("vsync_vfr", "-vsync vfr -r 10 " + PCM),
    R("vsync_passthrough", "-vsync passthrough -vf setpts=2*PTS -an -c:v mpeg4"),
    R("force_fps", "-force_fps -r 10 -c:v mpeg4 -an"),
    # sound: rate, channels, format
    R("ar", "-ar 22050 " + PCM),
    R("ac_down", "-ac 1 " + PCM),
    R("ac_up", "-ac 2 -c:a pcm_s16le", inputs=[("a", "")]),
    R("downmix_51", "-ac 2 -c:a pcm_s16le", inputs=[("a51", "")]),
    R("sample_fmt", "-c:a pcm_s16le -sample_fmt s16 -vn"),
    R("sample_fmt_refused", "-c:a pcm_s16le -sample_fmt flt -vn"),
    R("aac_planar_float", "-c:a aac -vn", ext="m4a"),
    R("flac_s32", "-c:a flac -sample_fmt s32 -vn", ext="flac"),
    R("mp2_rate_refused", "-c:a mp2", ext="mp2", inputs=[("a8k", "")]),
    R("ac3_layout", "-c:a ac3", ext="ac3", inputs=[("a51", "")]),
    R("wmav2_mono", "-c:a wmav2", ext="wma", inputs=[("a", "")]),
    R("vol", "-vol 128 " + PCM),
    R("map_channel", "-map_channel 0.1.1 -map_channel 0.1.0 " + PCM),
    R("async", "-async 1 " + PCM),
    # seeking and limits
    R("ss_input", PCM, inputs=[("long", "-ss 1.5")]),
    R("ss_output", "-ss 1.5 " + PCM, inputs=[("long", "")]),
    R("ss_input_copy", "-c copy", inputs=[("long", "-ss 2")]),
    R("ss_output_copy", "-ss 2 -c copy", inputs=[("long", "")]),
    R("ss_sexagesimal", "-ss 00:00:01.000 " + PCM),
    R("t_output", "-t 1.5 " + PCM),
    R("t_after_input", PCM, inputs=[("long", "-t 2")]),
    R("ss_and_t", "-ss 1 -t 2 " + PCM, inputs=[("long", "")]),
    R("to_output", "-to 2 " + PCM),
    R("itsoffset", PCM, inputs=[("v", "-itsoffset 1"), ("a", "")]),
    R("itsoffset_map", "-map 0:v -map 1:a " + PCM, inputs=[("av", "-itsoffset 0.5"), ("av", "")]),
    R("fs", "-fs 100000 -c:v mpeg4 -q:v 2 -c:a pcm_s16le", inputs=[("long", "")]),
    R("fs_suffix", "-fs 100k -c:v mpeg4 -q:v 2 -c:a pcm_s16le", inputs=[("long", "")]),
    R("frames_video", "-frames:v 10 " + PCM),
    R("vframes", "-vframes 10 -an -c:v mpeg4"),
    R("aframes", "-aframes 20 -vn -c:a mp2", ext="mp2"),
    R("shortest", "-shortest -map 0:v -map 1:a " + PCM, inputs=[("v", ""), ("long", "")]),
    R("shortest_audio_first", "-shortest -map 1:a -map 0:v " + PCM, inputs=[("long", ""), ("a", "")]),
    # metadata and chapters
    R("metadata_global", "-metadata title=Hello -metadata comment=Test " + PCM),
    R("metadata_stream", "-metadata:s:a:0 language=eng " + PCM),
    R("metadata_copied", PCM, inputs=[("chap", "")]),
    R("metadata_none", "-map_metadata -1 " + PCM, inputs=[("chap", "")]),
    R("metadata_from_file", "-map 0 -map_metadata 1 " + PCM, inputs=[("av", ""), ("chap", "")]),
    R("chapters_none", "-map_chapters -1 " + PCM, inputs=[("chap", "")]),
    R("chapters_from_file", "-map 0 -map_chapters 1 " + PCM, inputs=[("av", ""), ("chap", "")]),
    R("chapters_and_t", "-t 1 " + PCM, inputs=[("chap", "")]),
    # presets and targets
    R("fpre", "-fpre @mjpeg.ffpreset@ -an", ext="avi"),
    R("target_vcd", "-target pal-vcd", ext="mpg"),
    # the recorder's four presets
    R("preset_wmv", WMV, ext="wmv"),
    R("preset_mp4", MP4, ext="mp4"),
    R("preset_mov", MP4, ext="mov"),
    R("preset_flv", FLV, ext="flv"),
    # joins: the peer writes the same with its concat filter
    R("join_mp4", "-Join " + MP4, ext="mp4", inputs=[("clip3", ""), ("clip5", "")], peer=CONCAT + MP4, in_step=True),
    R("join_mkv", "-Join " + PCM, inputs=[("clip3", ""), ("clip5", "")], peer=CONCAT + PCM, in_step=True),
    R("join_wmv", "-Join " + WMV, ext="wmv", inputs=[("clip5", ""), ("clip3", "")], peer=CONCAT + WMV, in_step=True),
    R("join_three_flv", "-Join " + FLV, ext="flv", inputs=[("clip3", ""), ("clip5", ""), ("clip3", "")],
      peer='-filter_complex "[0:v][0:a][1:v][1:a][2:v][2:a]concat=n=3:v=1:a=1[v][a]" -map "[v]" -map "[a]" ' + FLV,
      in_step=True),
]

# Rows whose difference the engine's option language requires, with the reason.
KNOWN = {
    "join_mp4": "a join ends each part's picture where its sound ends (3 s + 5 s at 15 fps: 120 frames, 8.00 s, "
                "sound 8.00 s); the peer (concat filter, then its constant-rate conversion) repeats the last "
                "picture two frames past the end (122 frames, 8.13 s)",
    "join_wmv": "as join_mp4",
    "join_three_flv": "as join_mp4, on a variable-rate output: one picture fewer than the peer at the end",
    "to_output": "the 1.x option table has no -to (the tool gained it later); the engine refuses it as an "
                 "unknown option",
    "fs_suffix": "integer options take plain numbers in the engine's own number parser (decimal or hexadecimal); "
                 "the ffmpeg program also takes unit suffixes such as k",
    "sample_fmt_refused": "a sample format the encoder does not take is replaced by the encoder's first one, with a "
                          "warning, as the engine does for pixel formats; the ffmpeg program refuses it",
}

# Option texts that contradict themselves or the inputs: the engine must fail
# with the message, exit status 1 and no output file.
FAILURES = [
    F("copy_with_filter", "-c:v copy -vf hflip -an", "Filtering and streamcopy cannot be used together"),
    F("copy_fed_by_graph", '-filter_complex "[0:v]hflip[v]" -map "[v]" -c:v copy',
      "Filtering and streamcopy cannot be used together"),
    F("map_missing_stream", "-map 0:7 " + PCM, "matches no streams"),
    F("map_missing_file", "-map 3:0 " + PCM, "Invalid input file index: 3"),
    F("map_dangling_label", '-filter_complex "[0:v]hflip[v]" -map "[w]" ' + PCM,
      'Output with label "w" does not exist in any defined filter graph.'),
    F("graph_missing_stream", '-filter_complex "[0:s]null[v]" -map "[v]" ' + PCM, "matches no streams"),
    F("graph_bad_file", '-filter_complex "[4:v]hflip[v]" -map "[v]" ' + PCM,
      "Invalid file index 4 in filtergraph description"),
    F("unknown_encoder", "-c:v nosuchcodec", 'Unknown encoder "nosuchcodec"'),
    F("encoder_wrong_type", "-c:v pcm_s16le", 'Invalid encoder type "pcm_s16le"'),
    F("unknown_pix_fmt", "-c:v mpeg4 -pix_fmt nosuchfmt", "Unknown pixel format requested: nosuchfmt."),
    F("unknown_sample_fmt", "-c:a pcm_s16le -sample_fmt nosuchfmt", 'Invalid sample format "nosuchfmt"'),
    F("bad_size", "-s 0x-3 " + PCM, "Invalid frame size: 0x-3."),
    F("bad_rate", "-r fast " + PCM, "Invalid framerate value: fast"),
    F("bad_aspect", "-aspect wide " + PCM, "Invalid aspect ratio: wide"),
    F("join_streams_differ", "-Join " + PCM, "Cannot join files with diffrent steams state",
      inputs=[("clip3", ""), ("v", "")]),
    F("size_no_conversion_reaches", "-c:v mpeg4 -s 100000x100000 -an", "Error configuring filter."),
]

# Faults of the engine found by this run and not yet mended: they count as
# disagreements in "N/M agree" but do not fail the run while listed here.
OPEN = {
}
