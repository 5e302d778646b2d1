// The registry's status page: fetches /status.json every two seconds and
// shows the counts and the servers online. Every text from the registry
// goes into the page as text, never as markup.
"use strict";

(function () {
  const REFRESH_MS = 2000;
  const columns = [
    { key: "order", label: "#", num: true },
    { key: "name", label: "Name" },
    { key: "players", label: "Players", num: true },
    { key: "user", label: "User" },
    { key: "address", label: "Address" },
    { key: "official", label: "Official" },
    { key: "description", label: "Description" },
    { key: "update_url", label: "Update URL" },
  ];
  let servers = [];
  let sortKey = "order";
  let ascending = true;
  let lastGood = 0;

  const $ = (id) => document.getElementById(id);

  function cellText(server, key) {
    if (key === "official") return server.official ? "yes" : "no";
    return String(server[key]);
  }

  function compare(a, b) {
    let x = a[sortKey];
    let y = b[sortKey];
    let result;
    if (typeof x === "number" || typeof x === "boolean") {
      result = Number(x) - Number(y);
    } else {
      result = String(x).localeCompare(String(y), undefined, { sensitivity: "base" });
    }
    if (result === 0) result = a.order - b.order;
    return ascending ? result : -result;
  }

  function matches(server, words) {
    const text = [server.name, server.user, server.address, server.description, server.update_url]
      .join("\n").toLowerCase();
    return words.every((word) => text.includes(word));
  }

  function render() {
    const words = $("filter").value.toLowerCase().split(/\s+/).filter((w) => w.length > 0);
    const shown = servers.filter((s) => matches(s, words)).sort(compare);
    const body = document.querySelector("#servers tbody");
    const rows = shown.map((server) => {
      const row = document.createElement("tr");
      row.dataset.user = server.user;
      if (server.official) row.className = "official";
      for (const column of columns) {
        const cell = document.createElement("td");
        cell.dataset.label = column.label;
        if (column.num) cell.className = "num";
        cell.textContent = cellText(server, column.key);
        row.appendChild(cell);
      }
      return row;
    });
    body.replaceChildren(...rows);
    $("empty").hidden = servers.length > 0;
    $("shown").textContent =
      words.length > 0 ? shown.length + " of " + servers.length + " shown" : "";
    for (const th of document.querySelectorAll("#servers th")) {
      const key = th.querySelector("button").dataset.key;
      if (key === sortKey) {
        th.setAttribute("aria-sort", ascending ? "ascending" : "descending");
      } else {
        th.removeAttribute("aria-sort");
      }
    }
  }

  function showStatus(status) {
    $("edition").textContent = status.edition;
    const health = $("health");
    health.textContent = status.healthy ? "serving" : "not serving";
    health.className = "badge " + (status.healthy ? "good" : "bad");
    $("servers-online").textContent = status.servers_online;
    $("conn-new").textContent = status.connections.new;
    $("conn-operator").textContent = status.connections.operator;
    $("accesses-per-hour").textContent = status.accesses_per_hour;
    $("lists").textContent = status.lists;
    servers = status.servers.map((server, index) => Object.assign({ order: index + 1 }, server));
    render();
  }

  function showFreshness() {
    const updated = $("updated");
    if (lastGood === 0) return;
    const age = Date.now() - lastGood;
    const stale = age > 3 * REFRESH_MS;
    updated.textContent = (stale ? "no answer since " : "updated ") +
      new Date(lastGood).toLocaleTimeString();
    updated.classList.toggle("stale", stale);
  }

  async function refresh() {
    try {
      const answer = await fetch("/status.json", { cache: "no-store" });
      if (answer.ok) {
        showStatus(await answer.json());
        lastGood = Date.now();
      }
    } catch (error) {
      // The registry is away; the page says so below and tries again.
    }
    showFreshness();
    setTimeout(refresh, REFRESH_MS);
  }

  document.addEventListener("DOMContentLoaded", () => {
    for (const button of document.querySelectorAll("#servers th button")) {
      button.addEventListener("click", () => {
        const key = button.dataset.key;
        ascending = key === sortKey ? !ascending : true;
        sortKey = key;
        render();
      });
    }
    $("filter").addEventListener("input", render);
    $("sort").addEventListener("change", () => {
      sortKey = $("sort").value;
      ascending = sortKey !== "players";
      render();
    });
    refresh();
  });
})();
