"""Reads a metrics exposition file with the Prometheus client's own parser and
prints its families as JSON: name, type, help and samples (name, labels, value).
A text the parser refuses ends the program with its error and exit code 1."""

import json
import math
import sys

from prometheus_client.parser import text_string_to_metric_families


def value_text(value):
    return repr(value) if math.isinf(value) or math.isnan(value) else value


def main(path):
    with open(path, encoding="utf-8") as text:
        families = text_string_to_metric_families(text.read())
        out = [{"name": family.name, "type": family.type, "help": family.documentation,
                "samples": [[sample.name, sample.labels, value_text(sample.value)]
                            for sample in family.samples]}
               for family in families]
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
