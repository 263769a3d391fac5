"""The download a user would otherwise write with requests: one archive,
streamed to disk in 8192-byte chunks.

    requests_fetch.py API_URL COOKIE_FILE IDS_FILE OUTPUT
"""
import sys

import requests


def main():
    api_url, cookie_file, ids_file, output = sys.argv[1:5]
    with open(cookie_file) as f:
        cookie = f.read().strip()
    with open(ids_file) as f:
        ids = f.read().strip()
    headers = {
        "Accept": "application/vnd.gopro.jk.media+json; version=2.0.0",
        "User-Agent": "Mozilla/5.0",
        "Cookie": cookie,
    }
    with requests.get(api_url + "/media/x/zip/source", params={"ids": ids}, headers=headers,
                      stream=True, timeout=600) as response:
        response.raise_for_status()
        with open(output, "wb") as out:
            for chunk in response.iter_content(8192):
                out.write(chunk)


if __name__ == "__main__":
    main()
