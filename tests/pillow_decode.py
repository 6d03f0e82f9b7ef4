"""Decodes a TIFF file with Pillow: writes its pixels to a raw file and
prints "FORMAT MODE WIDTHxHEIGHT DPI SOFTWARE". Any warning is a failure."""
import sys
import warnings

from PIL import Image

warnings.simplefilter("error")
tiff_name, raw_name = sys.argv[1], sys.argv[2]
with Image.open(tiff_name) as image:
    image.load()
    x_dpi, y_dpi = (float(v) for v in image.info.get("dpi", (0, 0)))
    software = image.tag_v2.get(305, "")
    print(f"{image.format} {image.mode} {image.width}x{image.height} "
          f"{x_dpi:g}x{y_dpi:g} {software}")
    with open(raw_name, "wb") as raw:
        raw.write(image.tobytes())
