"""Opens a link in headless Chromium on a fresh profile and waits for the page
to download the file; compares it with the original and watches the memory of
the browser's renderers (the page's and its service worker's).

    browserdownload.py LINK ORIGINAL HOME TIMEOUT_S [MAX_RENDERER_MIB]

Exit 0 when the download is byte-identical (and no renderer went past the
limit), 1 otherwise. The Chromium driver is the relay tests' own."""
import filecmp
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../relay/tests"))
from test_page import Chromium, wait_for_file  # noqa: E402
from test_page_large import RendererPeaks  # noqa: E402


def main():
    link, original, home, timeout = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    limit_mib = int(sys.argv[5]) if len(sys.argv) > 5 else None
    downloads = os.path.join(home, "downloads")
    os.makedirs(downloads)
    chromium = Chromium(home)
    try:
        chromium.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        watch = RendererPeaks(chromium.proc.pid)
        start = time.monotonic()
        chromium.open(link)
        path = os.path.join(downloads, os.path.basename(original))
        arrived = wait_for_file(path, os.path.getsize(original), timeout=timeout)
        elapsed = time.monotonic() - start
        peak = watch.stop()
    finally:
        chromium.close()
    if not arrived:
        print(f"no complete download after {timeout:.0f} s: {os.listdir(downloads)}")
        return 1
    peaks = sorted(v // 1024 for v in peak.values())
    print(f"downloaded {os.path.getsize(path)} bytes in {elapsed:.1f} s; renderer peaks MiB: {peaks}")
    if not filecmp.cmp(path, original, shallow=False):
        print("the download differs from the original")
        return 1
    if limit_mib is not None and (not peaks or peaks[-1] >= limit_mib):
        print(f"a renderer went past {limit_mib} MiB (or none was seen)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
