"""The line page as the broker of doc/line.md serves it, on the broker's
machine: both benches' units live, and a click by the logged-in operator
on bench-07's COM1 output 1 (the unit then gets the line; admin_path.sh
looks). Run by admin_path.sh inside the broker's PC."""

import sys

from selenium.webdriver.common.by import By

from linepage import Page, browser

NORMAL = "正常"


def main():
    driver = browser()
    try:
        page = Page(driver)
        page.open("http://localhost:9001/")
        units = {}
        for bench, port in (("bench-01", "COM1"), ("bench-07", "COM1"), ("bench-07", "COM2")):
            unit = page.wait(f"{bench}/{port}", lambda: page.unit(bench, port))
            page.wait(f"{bench}/{port} {NORMAL}", lambda: unit.get_attribute("data-state") == NORMAL)
            units[(bench, port)] = unit
        for bench in ("bench-01", "bench-07"):
            page.wait(bench + " online",
                      lambda: page.bench(bench).get_attribute("data-status") == "online")
        shown = driver.find_element(By.ID, "counts").text
        assert shown == "ベンチ 2（オフライン 0）　ユニット 3（正常以外 0）", shown
        # The operator logs in on this machine's page and switches output 1.
        driver.find_element(By.ID, "user").send_keys("line-operator")
        driver.find_element(By.ID, "password").send_keys("pw-line-operator")
        driver.find_element(By.CSS_SELECTOR, "#login button").click()
        page.wait("the operator's session",
                  lambda: driver.find_element(By.ID, "broker").get_attribute("data-state") == "up")
        unit = page.wait("bench-07/COM1", lambda: page.unit("bench-07", "COM1"))
        lamp = lambda: page.output_lamp(unit, 1)
        page.wait("a settable lamp", lambda: "settable" in lamp().get_attribute("class"))
        lamp().click()
        page.wait("output 1 lit as bench-07 reports it",
                  lambda: page.output_lamp(unit, 1).get_attribute("data-level") == "1")
        assert page.errors() == [], page.errors()
    finally:
        driver.quit()
    print("the page shows both benches, and the operator's click came back")


if __name__ == "__main__":
    sys.exit(main())
