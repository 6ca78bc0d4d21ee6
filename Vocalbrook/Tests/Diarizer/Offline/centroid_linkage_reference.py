"""Centroid linkage of row-major float64 points by scipy, one row of four numbers per merge.

usage: centroid_linkage_reference.py POINTS N D
"""
import sys

import numpy as np
from scipy.cluster.hierarchy import linkage

points = np.fromfile(sys.argv[1], dtype=np.float64).reshape(int(sys.argv[2]), int(sys.argv[3]))
for row in linkage(points, method="centroid"):
    print(" ".join(repr(float(v)) for v in row))
