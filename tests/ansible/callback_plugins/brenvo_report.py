"""Writes what one playbook run did to a JSON file: every task's result for every host, and the
recap's counts per host. Debian's ansible-core has no JSON output of its own, and the test reads
ansible's results rather than the prose its screen output is made of."""

import json
import os

from ansible.module_utils.common.json import AnsibleJSONEncoder
from ansible.plugins.callback import CallbackBase

DOCUMENTATION = """
    name: brenvo_report
    type: notification
    short_description: one playbook run's results as a JSON file
    description:
      - Every task result (task, host, status, result) and the recap's counts per host, written
        when the run ends to the file that BRENVO_ANSIBLE_REPORT names.
"""


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "notification"
    CALLBACK_NAME = "brenvo_report"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self._results = []

    def _keep(self, result, status):
        self._results.append({"task": result._task.get_name(), "host": result._host.get_name(),
                              "status": status, "result": result._result})

    def v2_runner_on_ok(self, result):
        self._keep(result, "ok")

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._keep(result, "failed")

    def v2_runner_on_skipped(self, result):
        self._keep(result, "skipped")

    def v2_runner_on_unreachable(self, result):
        self._keep(result, "unreachable")

    def v2_playbook_on_stats(self, stats):
        report = {"results": self._results,
                  "stats": {host: stats.summarize(host) for host in sorted(stats.processed)}}
        with open(os.environ["BRENVO_ANSIBLE_REPORT"], "w", encoding="utf-8") as out:
            json.dump(report, out, cls=AnsibleJSONEncoder, ensure_ascii=False)
