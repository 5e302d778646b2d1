"""The status page in a real browser: headless Chromium driven through
chromedriver (Debian's chromium, chromium-driver and python3-selenium).
The table shows a game server that logs in and drops it when it leaves,
sorting and filtering work, and the page logs no script error.

With HALVENPORT_PAGE_SCREENSHOT set to a file name, the page is also
saved there as a PNG, with a few servers online (for the README)."""

import os
import shutil
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import harness as h
import web

PAGE = "http://127.0.0.1:%d/" % web.WEB_PORT
WAIT = 10  # seconds; the page refreshes every 2


def start_browser(profile, width=1200, height=800):
    chromium = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    if chromium is None or driver is None:
        raise AssertionError("chromium and chromedriver must be on PATH (tools/setup.sh)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=%d,%d" % (width, height)):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=driver), options=options)


class StatusPage(unittest.TestCase):
    def setUp(self):
        self.profile = tempfile.mkdtemp(prefix="halvenport-chromium-")
        self.browser = start_browser(self.profile)

    def tearDown(self):
        self.browser.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def rows(self):
        # Read in one script, as the page may replace the rows meanwhile.
        return self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#servers tbody tr'),"
            " (row) => row.dataset.user);")

    def wait_rows(self, expected, what):
        WebDriverWait(self.browser, WAIT).until(lambda _: self.rows() == expected,
                                                "%s: rows %r" % (what, self.rows()))

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def sort_by(self, key):
        self.browser.find_element(By.CSS_SELECTOR, "th button[data-key='%s']" % key).click()

    def script_errors(self):
        return [entry for entry in self.browser.get_log("browser")
                if entry.get("level") == "SEVERE"]

    def test_servers_come_and_go_sorting_filter_and_no_script_error(self):
        with h.Registry("halvenport1"), h.new_operator() as operator:
            web.wait_serving()
            operator.send_frame(h.OPEN_REG)
            self.browser.get(PAGE)
            WebDriverWait(self.browser, WAIT).until(
                lambda _: self.text("health") == "serving", "the page to load its data")
            self.assertEqual(self.rows(), [])
            self.assertTrue(self.browser.find_element(By.ID, "empty").is_displayed())

            zed = h.new_server(b"zed_srv")
            zed.send(h.frame(h.SET_SERVER_INFO, b"Zed <b>world</b>\0A \"fine\" place") +
                     h.frame(h.SET_PLAYER_COUNT, b"\x03"))
            self.wait_rows(["zed_srv"], "a server that logs in appears")
            cells = self.browser.find_elements(By.CSS_SELECTOR, "#servers tbody tr td")
            self.assertEqual(cells[1].text, "Zed <b>world</b>", "text, never markup")

            alpha = h.new_server(b"alpha")
            alpha.send(h.frame(h.SET_SERVER_INFO, b"Alpha\0") +
                       h.frame(h.SET_PLAYER_COUNT, b"\x09"))
            mid = h.new_server(b"mid")
            mid.send(h.frame(h.SET_SERVER_INFO, b"Middle\0") +
                     h.frame(h.SET_PLAYER_COUNT, b"\x05"))
            operator.send_frame(h.MARK_OFFICIAL, b"mid\0x")
            # List order: the official server first, then slot order.
            self.wait_rows(["mid", "zed_srv", "alpha"], "list order")
            WebDriverWait(self.browser, WAIT).until(
                lambda _: self.text("servers-online") == "3", "the count")

            self.sort_by("name")
            self.assertEqual(self.rows(), ["alpha", "mid", "zed_srv"])
            self.sort_by("name")
            self.assertEqual(self.rows(), ["zed_srv", "mid", "alpha"])
            self.sort_by("players")
            self.assertEqual(self.rows(), ["zed_srv", "mid", "alpha"])  # 3, 5, 9
            header = self.browser.find_element(
                By.XPATH, "//th[button[@data-key='players']]")
            self.assertEqual(header.get_attribute("aria-sort"), "ascending")
            self.sort_by("players")
            self.assertEqual(self.rows(), ["alpha", "mid", "zed_srv"])
            self.assertEqual(header.get_attribute("aria-sort"), "descending")

            search = self.browser.find_element(By.ID, "filter")
            search.send_keys("fine")
            self.assertEqual(self.rows(), ["zed_srv"])
            search.clear()
            search.send_keys(" ")  # an input event with no words: everything again
            self.assertEqual(len(self.rows()), 3)

            # Leaving: the row goes on the next refresh, the sort order stays.
            zed.close()
            self.wait_rows(["alpha", "mid"], "a server that leaves disappears")
            WebDriverWait(self.browser, WAIT).until(
                lambda _: self.text("servers-online") == "2", "the count")

            screenshot = os.environ.get("HALVENPORT_PAGE_SCREENSHOT")
            extra = []
            if screenshot:
                self.sort_by("order")
                for user, info, players in ((b"Harbor", b"Harbor Town\0Trade and quests",
                                             b"\x2a"),
                                            (b"Nightfall", b"Nightfall\0PvP every evening",
                                             b"\x11")):
                    server = h.new_server(user)
                    server.send(h.frame(h.SET_SERVER_INFO, info) +
                                h.frame(h.SET_PLAYER_COUNT, players))
                    extra.append(server)
                WebDriverWait(self.browser, WAIT).until(lambda _: len(self.rows()) == 4,
                                                        "four servers")
                self.browser.save_screenshot(screenshot)

            self.assertEqual(self.script_errors(), [])
            for server in [alpha, mid] + extra:
                server.close()

    def test_readable_on_a_phone(self):
        self.browser.quit()
        self.browser = start_browser(self.profile, width=390, height=844)
        with h.Registry("halvenport1"), h.new_operator() as operator:
            web.wait_serving()
            operator.send_frame(h.OPEN_REG)
            server = h.new_server(b"phone_srv")
            server.send(h.frame(h.SET_SERVER_INFO, b"A rather long server name here\0" +
                                b"and a description that goes on for a while"))
            self.browser.get(PAGE)
            self.wait_rows(["phone_srv"], "the server")
            # No sideways scrolling: the page fits the phone's width.
            width = self.browser.execute_script("return document.documentElement.scrollWidth")
            viewport = self.browser.execute_script("return window.innerWidth")
            self.assertLessEqual(width, viewport)
            # The mobile sort control works.
            self.assertTrue(self.browser.find_element(By.ID, "sort").is_displayed())
            self.assertEqual(self.script_errors(), [])
            server.close()


if __name__ == "__main__":
    unittest.main()
