#!/usr/bin/env python3
"""The web console in a real browser: Chromium headless driven by Selenium,
against velmora-service, fake-marketplace and onebot-stub on loopback.

Signs in (a wrong token refused), removes and adds offers on 群发列表, ticks a
QQ group, sees the 概览 counters move while offers are sent, pauses and
resumes, sees a pasted offer sent, the log grow without a reload, the 统计
charts drawn with the database's numbers, a POST from another origin refused,
and the menu on a phone's narrow screen. Saves a screenshot of each page.

    console_browser_test.py --service PATH --fake-marketplace PATH
        --onebot-stub PATH --demo-home PATH --screenshots DIR
"""
import argparse
import json
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None
GROUPS = [{"group_id": 111, "group_name": "福利一群"}, {"group_id": 222, "group_name": "福利二群"}]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds=20, what="condition"):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = condition()
            if value:
                return value
        except Exception:  # not there yet
            pass
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


class ConsoleInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="velmora-console-")
        cls.processes = []
        market = os.path.join(cls.work, "market")
        cls.spawn([ARGS.fake_marketplace, "--state-dir", market], "market.log")
        wait_for(lambda: os.path.exists(os.path.join(market, "browser-rules")), 30, "the fake marketplace")

        cls.calls = os.path.join(cls.work, "onebot-calls.jsonl")
        stub = subprocess.Popen(
            [ARGS.onebot_stub, "--port", "0", "--token", "stub-token", "--record", cls.calls,
             "--groups", json.dumps(GROUPS, ensure_ascii=False)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        cls.processes.append(stub)
        cls.stub = stub
        stub_port = re.search(r":(\d+)", stub.stdout.readline()).group(1)

        cls.home = os.path.join(cls.work, "home")
        os.makedirs(os.path.join(cls.home, "data"))
        cls.port = free_port()
        cls.origin = f"http://127.0.0.1:{cls.port}"
        with open(os.path.join(market, "endpoints.ini"), encoding="utf-8") as f:
            ini = f.read()
        ini += ("\n[deployment]\nFallbackPublicIp=127.0.0.1\n"
                f"[onebot]\nurl=ws://127.0.0.1:{stub_port}\naccess_token=stub-token\n"
                f"[service]\nlisten=127.0.0.1:{cls.port}\n")
        with open(os.path.join(cls.home, "velmora.ini"), "w", encoding="utf-8") as f:
            f.write(ini)
        subprocess.run([ARGS.demo_home, "--home", cls.home, "--service"], check=True)
        with open(os.path.join(cls.home, "data", "service-groups.txt"), "w", encoding="utf-8") as f:
            f.write("111\t福利一群\n")
        # The service's login helper reaches only the fake's hosts.
        with open(os.path.join(market, "browser-rules"), encoding="utf-8") as f:
            rules = f.read().strip()
        flags = ("--disable-gpu --no-proxy-server --ignore-certificate-errors "
                 f'"--host-resolver-rules={rules}"')
        if os.geteuid() == 0:
            flags = "--no-sandbox " + flags
        cls.spawn([ARGS.service, "--home", cls.home], "service.log",
                  env={**os.environ, "QTWEBENGINE_CHROMIUM_FLAGS": flags})
        token_file = os.path.join(cls.home, "data", "service-token")
        wait_for(lambda: os.path.exists(token_file), 30, "the service token")
        with open(token_file, encoding="utf-8") as f:
            cls.token = f.read().strip()
        wait_for(lambda: cls.api("GET", "/api/status")[0] == 200, 30, "the service")
        # The login helper's page can be slow on a busy machine; a login that
        # gave up is asked again, as the marketer would.
        for _ in range(3):
            try:
                wait_for(lambda: json.loads(cls.api("GET", "/api/status")[1])["login"]["state"]
                         == "logged_in", 45, "the login")
                break
            except AssertionError:
                cls.api("POST", "/api/login", body={})

        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--window-size=1280,900", "--lang=zh-CN", "--no-proxy-server"):
            options.add_argument(flag)
        cls.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or
                                                      "/usr/bin/chromedriver"), options=options)
        cls.driver.set_window_size(1280, 900)
        os.makedirs(ARGS.screenshots, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.quit()
        finally:
            for p in reversed(cls.processes):
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
            if os.environ.get("VELMORA_KEEP_WORK"):
                print("work folder:", cls.work)
            else:
                shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def spawn(cls, argv, log, env=None):
        out = open(os.path.join(cls.work, log), "wb")
        cls.processes.append(subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                                              stdin=subprocess.DEVNULL, env=env))

    @classmethod
    def api(cls, method, path, body=None, headers=None):
        headers = dict(headers if headers is not None else {"Authorization": "Bearer " + cls.token})
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        request = urllib.request.Request(cls.origin + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=15) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    # ---- helpers ----------------------------------------------------------

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def visible(self, css):
        return self.find(css).is_displayed()

    def go(self, page):
        self.driver.execute_script("location.hash = arguments[0]", page)
        wait_for(lambda: self.visible("#page-" + page), 10, "page " + page)

    def shot(self, name):
        time.sleep(0.5)
        self.driver.save_screenshot(os.path.join(ARGS.screenshots, name + ".png"))

    def api_json(self, path):
        status, body = self.api("GET", path)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def post_in_group(self, group, text):
        message = {"group_id": group, "user_id": 9, "message": text}
        self.stub.stdin.write(json.dumps(message, ensure_ascii=False) + "\n")
        self.stub.stdin.flush()

    def click_in_row(self, rows, text, what):
        """Clicks `what` in the first row holding the text; False when none."""
        for row in self.driver.find_elements(By.CSS_SELECTOR, rows):
            if text in row.text:
                row.find_element(By.CSS_SELECTOR, what).click()
                return True
        return False

    def number(self, css):
        return int(self.find(css).text or 0)

    # ---- the steps, in order ----------------------------------------------

    def test_1_a_wrong_token_is_refused_and_the_right_one_signs_in(self):
        self.driver.get(self.origin + "/")
        wait_for(lambda: self.visible("#signin"), 10, "the sign-in page")
        self.shot("console-signin")
        self.find("#token").send_keys("not-the-token")
        self.find("#signin-button").click()
        wait_for(lambda: "令牌不正确" in self.find("#signin-error").text, 10, "the refusal")
        self.assertFalse(self.visible("#app"))
        self.find("#token").clear()
        self.find("#token").send_keys(self.token)
        self.find("#signin-button").click()
        wait_for(lambda: self.visible("#page-overview"), 10, "概览")
        wait_for(lambda: self.find("#ov-pending").text == "12", 15, "the 12 queued demo offers")
        cookie = self.driver.get_cookie("velmora_session")
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")

    def test_2_an_offer_is_added_and_removed_on_the_queue_page(self):
        self.go("queue")
        wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#queue-rows tr")) == 12, 10, "rows")
        # The last demo offer leaves the queue now and comes back pasted later.
        # (The page redraws its rows every two seconds: rows are looked up anew.)
        type(self).held_back = wait_for(
            lambda: self.driver.find_elements(By.CSS_SELECTOR, "#queue-rows tr td.text")[-1].text, 10,
            "the last row")
        wait_for(lambda: self.click_in_row("#queue-rows tr", self.held_back, "button"), 10, "删除")
        wait_for(lambda: self.find("#queue-total").text == "11", 10, "the removal")

        self.find("#queue-text").send_keys("控制台测试文案")
        self.find("#queue-add").click()
        wait_for(lambda: self.find("#queue-total").text == "12", 10, "the added offer")
        wait_for(lambda: "接口" in [r for r in self.driver.find_elements(By.CSS_SELECTOR, "#queue-rows tr")
                                   if "控制台测试文案" in r.text][0].text, 10, "its row")
        self.shot("console-queue")
        wait_for(lambda: self.click_in_row("#queue-rows tr", "控制台测试文案", "button"), 10, "删除")
        wait_for(lambda: self.find("#queue-total").text == "11", 10, "its removal")
        self.assertNotIn("控制台测试文案", self.find("#queue-rows").text)

    def test_3_a_group_is_ticked(self):
        self.go("groups")
        boxes = wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#groups-list input"), 15, "groups")
        self.assertEqual(len(boxes), 2)
        self.assertTrue(boxes[0].is_selected())
        self.assertFalse(boxes[1].is_selected())
        boxes[1].click()
        wait_for(lambda: all(g["selected"] for g in json.loads(self.api("GET", "/api/groups")[1])["groups"]),
                 10, "both groups chosen")
        self.shot("console-groups")

    def test_4_the_monitor_is_set_up_and_started_on_its_page(self):
        # The monitor through the OneBot host, on the 监控 page.
        self.go("monitor")
        self.find("input[name=mon-source][value=onebot]").click()
        wait_for(lambda: self.api_json("/api/monitor")["source"] == "onebot", 10, "the OneBot source")
        self.find("#mon-refresh").click()
        wait_for(lambda: self.click_in_row("#mon-groups tr", "111", "input"), 20,
                 "the host's groups in the monitor's table")
        wait_for(lambda: [g["watched"] for g in self.api_json("/api/monitor")["groups"]] == [True, False],
                 10, "group 111 watched")
        self.find("#mon-auto").click()  # the offers taken stay on the monitor's list
        wait_for(lambda: not self.api_json("/api/monitor")["autoTransfer"], 10, "no transfer")
        self.find("#mon-start").click()
        wait_for(lambda: self.find("#mon-state").text == "监控中", 15, "监控中")
        # An offer posted in the watched group shows up on the page.
        offer = ("群友推荐 https://shop.m.market.test/shop/coupon.htm?sellerId=7501&activityId=demo1 "
                 "https://item.market.test/item.htm?id=530001")
        posted = []

        def post_and_look():
            if not posted or time.monotonic() - posted[-1] > 2:
                self.post_in_group(111, offer)
                posted.append(time.monotonic())
            return "item.market.test" in self.find("#mon-rows").text
        wait_for(post_and_look, 30, "the relayed offer on 监控")
        self.shot("console-monitor")

    def test_5_the_counters_move_while_sending_and_pause_resume_work(self):
        self.go("overview")
        wait_for(lambda: self.visible("#ov-start"), 10, "开始发送")
        self.find("#ov-start").click()
        wait_for(lambda: self.number("#ov-sent") >= 2, 90, "offers sent")
        self.shot("console-overview")
        wait_for(lambda: self.visible("#ov-pause"), 10, "暂停")
        self.find("#ov-pause").click()
        wait_for(lambda: self.find("#ov-sending").text == "已暂停", 15, "paused")
        self.find("#ov-resume").click()
        wait_for(lambda: self.find("#ov-sending").text == "发送中", 15, "sending again")

    def test_6_a_pasted_offer_is_queued_and_sent(self):
        self.go("queue")
        self.find("#queue-text").send_keys(self.held_back)
        self.find("#queue-add").click()
        wait_for(lambda: "接口" in self.find("#queue-rows").text, 10, "the pasted offer queued")
        wait_for(lambda: self.find("#queue-total").text == "0", 120, "an empty queue")
        # Pasted, it is converted as an offer of its own and goes out to the
        # chosen group: the host got a message with its title.
        title = re.split(r"\s", self.held_back.strip())[0][:8]

        def delivered():
            with open(self.calls, encoding="utf-8") as f:
                return any('"send_group_msg"' in line and title in line for line in f)
        wait_for(delivered, 60, "the pasted offer sent")

    def test_7_the_log_grows_without_a_reload(self):
        self.go("log")
        before = wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#log-lines li")), 10, "log")
        self.driver.execute_script("window.notReloaded = true")
        self.api("POST", "/api/queue", {"text": "日志测试文案"})
        wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#log-lines li")) > before, 20,
                 "a new log line")
        self.assertTrue(self.driver.execute_script("return window.notReloaded === true"))
        self.shot("console-log")
        self.go("sources")
        wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#src-categories input")) == 9, 10,
                 "the categories")
        self.shot("console-sources")

    def test_8_the_charts_show_the_databases_numbers(self):
        self.api("POST", "/api/sending/stop")
        time.sleep(3)  # the statistics' writer writes its last batch
        self.go("stats")
        self.driver.refresh()
        wait_for(lambda: self.driver.execute_script(
            "return Object.keys(window.velmoraCharts || {}).length") == 5, 20, "five charts")
        for canvas in ("chart-hours", "chart-groups", "chart-skips", "chart-days", "chart-share"):
            self.assertTrue(self.driver.execute_script(
                "return Chart.getChart(document.getElementById(arguments[0])) instanceof Chart", canvas), canvas)
        drawn = self.driver.execute_script("""
            const c = window.velmoraCharts;
            return { hours: c['chart-hours'].data.datasets[0].data,
                     groups: c['chart-groups'].data.labels.map((l, i) => [l, c['chart-groups'].data.datasets[0].data[i]]),
                     share: c['chart-share'].data.datasets[0].data };""")
        db = sqlite3.connect(f"file:{os.path.join(self.home, 'data', 'stats.db')}?mode=ro", uri=True)
        today = int(time.strftime("%Y%m%d"))
        sent = [0] * 24
        for hour, n in db.execute("SELECT hour, count(*) FROM events WHERE kind = 1 AND day = ? GROUP BY hour",
                                  (today,)):
            sent[hour] = n
        self.assertEqual(drawn["hours"], sent)
        self.assertGreater(sum(sent), 0)
        groups = dict(db.execute("SELECT grp, count(*) FROM deliveries WHERE day = ? AND result = '发送完成' "
                                 "GROUP BY grp", (today,)).fetchall())
        self.assertEqual(dict(drawn["groups"]), groups)
        self.assertEqual(set(groups), {"福利一群", "福利二群"})
        answer = self.api_json("/api/stats")
        self.assertEqual(drawn["share"], [answer["successfulToday"],
                                          answer["conversionsToday"] - answer["successfulToday"]])
        self.assertEqual(answer["sentByHourToday"], sent)
        self.assertTrue(self.find("#stats-csv").get_attribute("href").endswith("/api/stats.csv"))
        self.shot("console-stats")

    def test_9a_a_post_from_another_origin_is_refused(self):
        session = self.driver.get_cookie("velmora_session")["value"]
        cookie = {"Cookie": "velmora_session=" + session}
        status, body = self.api("GET", "/console/session", headers=cookie)
        self.assertEqual(status, 200)
        csrf = json.loads(body)["csrf"]
        status, _ = self.api("POST", "/api/sending/start", body={},
                             headers={**cookie, "X-CSRF-Token": csrf, "Origin": "http://evil.example"})
        self.assertEqual(status, 403)
        status, _ = self.api("POST", "/api/queue", body={"text": "x"},
                             headers={**cookie, "Origin": self.origin})
        self.assertEqual(status, 403, "no CSRF token")

    def test_9b_the_menu_works_on_a_phone(self):
        self.driver.set_window_size(390, 844)
        self.go("overview")
        self.driver.refresh()
        wait_for(lambda: self.visible("#page-overview"), 10, "概览")
        self.assertTrue(self.visible("#menu-toggle"))
        self.assertFalse(self.visible("#menu"))
        width = self.driver.execute_script("return document.documentElement.scrollWidth")
        self.assertLessEqual(width, 390, "nothing wider than the phone")
        self.shot("console-phone")
        self.find("#menu-toggle").click()
        wait_for(lambda: self.visible("#menu"), 5, "the menu")
        self.shot("console-phone-menu")
        self.find("#menu a[data-page=stats]").click()
        wait_for(lambda: self.visible("#page-stats"), 5, "统计")
        self.assertFalse(self.visible("#menu"))
        self.driver.set_window_size(1280, 900)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--service", "--fake-marketplace", "--onebot-stub", "--demo-home", "--screenshots"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, failfast=True)
